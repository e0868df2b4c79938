"""Shared fixtures of the binding's tests. CTest sets the environment:
PYTHONPATH (the built package), ZOL_MODEL_DIR, ZOL_TEST_SAMPLE_DIR,
ZOL_PYTHON_REFERENCE (the C++ reference program) and ZOL_BUILD_DIR."""

import os
from pathlib import Path

import numpy as np
import pytest


def pytest_configure(config):
    config.addinivalue_line("markers", "install: builds and installs the package (slow)")


def _sample_dir():
    return Path(os.environ.get("ZOL_TEST_SAMPLE_DIR", Path(__file__).resolve().parents[2] / ".data" / "images"))


@pytest.fixture(scope="session")
def photo():
    """The sample photo as H x W x 3 B, G, R (decoded with OpenCV)."""
    cv2 = pytest.importorskip("cv2")
    path = _sample_dir() / "astronaut.png"
    image = cv2.imread(str(path), cv2.IMREAD_COLOR)
    if image is None:
        pytest.skip(f"no sample photo at {path}: run scripts/setup.sh")
    return image


@pytest.fixture(scope="session")
def landscape(photo):
    """A 640 x 360 frame cut from the photo: wider than high, rows of an odd
    number of pixels' worth of bytes after slicing."""
    return np.ascontiguousarray(np.pad(photo, ((0, 0), (64, 64), (0, 0)), mode="edge")[76:436, :640])


@pytest.fixture(scope="session")
def reference():
    path = os.environ.get("ZOL_PYTHON_REFERENCE")
    if not path or not Path(path).is_file():
        pytest.skip("ZOL_PYTHON_REFERENCE does not name the C++ reference program")
    return path


@pytest.fixture(scope="session")
def build_dir():
    path = os.environ.get("ZOL_BUILD_DIR")
    if not path or not Path(path).is_dir():
        pytest.skip("ZOL_BUILD_DIR does not name a build tree")
    return Path(path)


@pytest.fixture(scope="session")
def mask_of(photo):
    """A mask of the sample photo from a fresh large-model context."""
    import zol

    with zol.Segmenter() as seg:
        return seg.feed(photo)
