"""zol: person-versus-background masks for background blur, on NumPy arrays.

    import cv2, zol
    frame = cv2.imread("photo.jpg")                  # H x W x 3 uint8, B, G, R
    with zol.Segmenter() as seg:
        mask = seg.feed(frame)                       # H x W uint8, 0 background .. 254 person
    cv2.imwrite("blurred.jpg", zol.blur_background(frame, mask, strength=0.5))

The networks are looked up in $ZOL_MODEL_DIR when it is set, else in the
share/zol/models folder installed with the library.
"""

from ._zol import (
    Error as Error,
    FrameInfo as FrameInfo,
    Segmenter as Segmenter,
    __version__ as __version__,
    blur_background as blur_background,
    replace_background as replace_background,
)

__all__ = ["Error", "FrameInfo", "Segmenter", "blur_background", "replace_background", "__version__"]
