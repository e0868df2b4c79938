"""Type stubs of the zol extension module."""

from types import TracebackType
from typing import Literal, Optional, Type

import numpy as np
import numpy.typing as npt

__version__: str

class Error(RuntimeError):
    """The library could not do what was asked: a network that cannot load, a refused setting."""

class FrameInfo:
    """What the last fed frame did."""

    def __init__(self, ran_network: bool, frames_since_run: int, network_ms: float) -> None: ...
    @property
    def ran_network(self) -> bool:
        """True when this frame's mask came from a new network run."""
    @property
    def frames_since_run(self) -> int:
        """0 on a run, then 1, 2, ... while the previous mask is reused."""
    @property
    def network_ms(self) -> float:
        """Duration of the last network prediction, in milliseconds."""

class Segmenter:
    """A segmentation context: feed it frames, get masks back."""

    def __init__(
        self,
        model: Literal["large", "small"] = "large",
        *,
        smoothing: Optional[Literal["responsive", "steady"]] = None,
        layout: Optional[Literal["portrait", "oriented"]] = None,
        threads: Optional[int] = None,
    ) -> None:
        """Loads the network; raises zol.Error with the library's message when it cannot."""
    def feed(
        self,
        frame: npt.NDArray[np.uint8],
        rotation: Literal[0, 90, 180, 270] = 0,
        *,
        out: Optional[npt.NDArray[np.uint8]] = None,
    ) -> npt.NDArray[np.uint8]:
        """Feeds one H x W x 3 (B, G, R) or H x W x 4 frame; returns the mask of the turned frame (or out)."""
    @property
    def last_frame(self) -> Optional[FrameInfo]:
        """FrameInfo of the last fed frame, or None before the first."""
    @property
    def closed(self) -> bool:
        """True after close()."""
    @property
    def model(self) -> str:
        """'large' or 'small'."""
    def close(self) -> None:
        """Frees the context; later calls raise ValueError."""
    def __enter__(self) -> "Segmenter": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> bool: ...

def blur_background(
    frame: npt.NDArray[np.uint8],
    mask: npt.NDArray[np.uint8],
    strength: float = 0.5,
    *,
    out: Optional[npt.NDArray[np.uint8]] = None,
) -> npt.NDArray[np.uint8]:
    """The person over a background blurred from background pixels only; a new frame, or out."""

def replace_background(
    frame: npt.NDArray[np.uint8],
    mask: npt.NDArray[np.uint8],
    background: npt.NDArray[np.uint8],
    *,
    out: Optional[npt.NDArray[np.uint8]] = None,
) -> npt.NDArray[np.uint8]:
    """The person over background (the frame's shape); a new frame, or out."""
