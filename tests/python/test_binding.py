"""The binding against the library's own entry functions and compositor,
its argument checks, its threading and its installs."""

import math
import os
import re
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import zol

ROOT = Path(__file__).resolve().parents[2]


def shifted(frame, dx):
    """The frame moved dx pixels to the right, the left edge repeated."""
    return np.ascontiguousarray(np.concatenate([np.repeat(frame[:, :1], dx, axis=1), frame[:, :-dx]], axis=1))


def with_alpha(frame, seed=1):
    alpha = np.random.default_rng(seed).integers(0, 256, frame.shape[:2] + (1,), dtype=np.uint8)
    return np.concatenate([frame, alpha], axis=2)


def strided(frame):
    """The same pixels as a view with gaps between pixels and rows."""
    h, w, c = frame.shape
    padded = np.zeros((h * 2, w * 2, c + 2), dtype=np.uint8)
    padded[::2, ::2, :c] = frame
    return padded[::2, ::2, :c]


# ---------------------------------------------------------------- versus C++


def frame_sequence(photo, landscape):
    """Frames and rotations that walk through runs, reuses, motion, geometry
    changes, odd sizes; each frame also in the layout the Python side feeds."""
    odd = np.ascontiguousarray(photo[40:251, 100:433])  # 333 x 211
    frames = [
        (landscape, 0, landscape),
        (landscape, 0, with_alpha(landscape)),
        (shifted(landscape, 6), 0, strided(shifted(landscape, 6))),
        (shifted(landscape, 60), 0, shifted(landscape, 60)[::-1][::-1]),
        (landscape, 90, landscape),
        (landscape, 90, landscape),
        (photo, 270, photo),
        (odd, 180, photo[40:251, 100:433]),
        (odd, 180, odd),
    ]
    return frames


def run_reference(reference, tmp_path, model, frames):
    specs = []
    for i, (frame, rotation, _) in enumerate(frames):
        path = tmp_path / f"frame{i}.bgr"
        path.write_bytes(np.ascontiguousarray(frame).tobytes())
        specs.append(f"{path},{frame.shape[1]},{frame.shape[0]},{rotation}")
    out = subprocess.run(
        [reference, "mask", model, str(tmp_path / "mask")] + specs, check=True, capture_output=True, text=True
    ).stdout.split("\n")
    masks, ran = [], []
    for i, (frame, rotation, _) in enumerate(frames):
        h, w = frame.shape[:2]
        shape = (w, h) if rotation in (90, 270) else (h, w)
        masks.append(np.fromfile(tmp_path / f"mask{i}.raw", dtype=np.uint8).reshape(shape))
        ran.append(out[i].split()[0] == "1")
    return masks, ran


def run_python(model, layout, frames):
    masks, ran = [], []
    with zol.Segmenter(model, layout=layout) as seg:
        for _, rotation, fed in frames:
            masks.append(seg.feed(fed, rotation=rotation))
            ran.append(seg.last_frame.ran_network)
    return masks, ran


@pytest.mark.parametrize("model,layout", [("large", None), ("small", None), ("large", "oriented")])
def test_masks_equal_the_entry_functions_masks(photo, landscape, reference, tmp_path, model, layout):
    frames = frame_sequence(photo, landscape)
    # Whether a frame reuses the previous mask also depends on the time since
    # the last run; a loaded machine can tip one decision. Such a run is
    # repeated: the masks are compared for equal decisions.
    for _ in range(3):
        cpp_masks, cpp_ran = run_reference(reference, tmp_path, model + (":" + layout if layout else ""), frames)
        py_masks, py_ran = run_python(model, layout, frames)
        if cpp_ran == py_ran:
            break
    assert py_ran == cpp_ran
    assert any(py_ran) and py_ran[0]
    for i, (a, b) in enumerate(zip(py_masks, cpp_masks)):
        assert a.shape == b.shape, f"frame {i}"
        assert a.dtype == np.uint8
        assert np.array_equal(a, b), f"frame {i}: {np.count_nonzero(a != b)} bytes differ"


@pytest.mark.parametrize("channels", [3, 4])
@pytest.mark.parametrize("strength", [0.0, 0.5, 1.0])
def test_blur_background_equals_the_compositor(photo, mask_of, reference, tmp_path, channels, strength):
    frame = photo if channels == 3 else with_alpha(photo, seed=7)
    (tmp_path / "frame").write_bytes(frame.tobytes())
    (tmp_path / "mask").write_bytes(mask_of.tobytes())
    h, w = mask_of.shape
    subprocess.run(
        [reference, "blur", str(w), str(h), str(channels), repr(strength), str(tmp_path / "frame"),
         str(tmp_path / "mask"), str(tmp_path / "out")],
        check=True,
    )
    expected = np.fromfile(tmp_path / "out", dtype=np.uint8).reshape(frame.shape)
    out = zol.blur_background(frame, mask_of, strength=strength)
    assert out.shape == frame.shape and out.dtype == np.uint8
    assert np.array_equal(out, expected)
    if channels == 4:
        assert np.array_equal(out[..., 3], frame[..., 3])  # the fourth byte is kept
    if strength == 0.0:
        assert np.array_equal(out, frame)


@pytest.mark.parametrize("channels", [3, 4])
def test_replace_background_equals_the_compositor(photo, mask_of, reference, tmp_path, channels):
    frame = photo if channels == 3 else with_alpha(photo, seed=3)
    background = np.random.default_rng(5).integers(0, 256, frame.shape, dtype=np.uint8)
    for name, array in (("frame", frame), ("mask", mask_of), ("background", background)):
        (tmp_path / name).write_bytes(array.tobytes())
    h, w = mask_of.shape
    subprocess.run(
        [reference, "replace", str(w), str(h), str(channels), str(tmp_path / "frame"), str(tmp_path / "mask"),
         str(tmp_path / "background"), str(tmp_path / "out")],
        check=True,
    )
    expected = np.fromfile(tmp_path / "out", dtype=np.uint8).reshape(frame.shape)
    assert np.array_equal(zol.replace_background(frame, mask_of, background), expected)


# ------------------------------------------------------- layouts and copies


def views(frame):
    """Non-contiguous and four-channel layouts of the same pixels."""
    return {
        "strided": strided(frame),
        "bgra": with_alpha(frame),
        "bgra_view": with_alpha(frame)[:, :, :],
        "flipped_twice": frame[::-1, ::-1][::-1, ::-1],
        "fortran": np.asfortranarray(frame),
        "read_only": np.frombuffer(frame.tobytes(), dtype=np.uint8).reshape(frame.shape),
        "transposed_twice": frame.transpose(1, 0, 2).transpose(1, 0, 2),
    }


def test_views_give_the_mask_of_their_contiguous_copy(landscape):
    with zol.Segmenter() as seg:
        expected = seg.feed(landscape)
    for name, view in views(landscape).items():
        with zol.Segmenter() as seg:
            assert np.array_equal(seg.feed(view), expected), name
    # Views of other pixels: each gives the mask of its contiguous copy.
    others = {
        "turned": landscape.transpose(1, 0, 2)[::-1],
        "channels reversed": landscape[..., ::-1],
        "broadcast rows": np.broadcast_to(landscape[200:201], landscape.shape),
        "every other pixel": landscape[::2, 1::2],
    }
    for name, view in others.items():
        with zol.Segmenter() as seg:
            a = seg.feed(view, rotation=90)
        with zol.Segmenter() as seg:
            b = seg.feed(np.ascontiguousarray(view), rotation=90)
        assert np.array_equal(a, b), name
        mask = np.ascontiguousarray(b.T[::-1])  # back to the view's geometry
        assert np.array_equal(zol.blur_background(view, mask, 0.5),
                              zol.blur_background(np.ascontiguousarray(view), mask, 0.5)), name


def test_compositor_views_give_the_result_of_their_contiguous_copy(landscape):
    with zol.Segmenter() as seg:
        mask = seg.feed(landscape)
    background = landscape[::-1].copy()
    expected_blur = zol.blur_background(landscape, mask, 0.7)
    expected_replace = zol.replace_background(landscape, mask, background)
    for name, view in views(landscape).items():
        out = zol.blur_background(view, mask, 0.7)
        assert np.array_equal(out[..., :3], expected_blur), name
        back = background if view.shape[2] == 3 else with_alpha(background)
        assert np.array_equal(zol.replace_background(view, mask, back)[..., :3], expected_replace), name
    mask_view = np.zeros((mask.shape[0], mask.shape[1] * 3), np.uint8)
    mask_view[:, ::3] = mask
    assert np.array_equal(zol.blur_background(landscape, mask_view[:, ::3], 0.7), expected_blur)
    assert np.array_equal(zol.blur_background(landscape, np.asfortranarray(mask), 0.7), expected_blur)


def test_results_written_into_out_equal_new_ones(landscape):
    with zol.Segmenter() as seg:
        expected = seg.feed(landscape, rotation=90)
    buffer = np.full((640, 360), 7, np.uint8)
    with zol.Segmenter() as seg:
        assert seg.feed(landscape, rotation=90, out=buffer) is buffer
    assert np.array_equal(buffer, expected)
    mask = np.ascontiguousarray(expected.T[::-1])
    background = landscape[::-1].copy()
    blurred = zol.blur_background(landscape, mask, 0.8)
    out = np.zeros_like(landscape)
    assert zol.blur_background(landscape, mask, 0.8, out=out) is out and np.array_equal(out, blurred)
    # A crop of a larger image: rows with a stride of their own.
    canvas = np.zeros((400, 700, 3), np.uint8)
    zol.blur_background(landscape, mask, 0.8, out=canvas[20:380, 30:670])
    assert np.array_equal(canvas[20:380, 30:670], blurred) and not canvas[:20].any()
    in_place = landscape.copy()
    zol.blur_background(in_place, mask, 0.8, out=in_place)
    assert np.array_equal(in_place, blurred)
    replaced = zol.replace_background(landscape, mask, background)
    assert np.array_equal(zol.replace_background(landscape, mask, background, out=out), replaced)


def test_bad_out_raises():
    f = np.zeros((48, 64, 3), np.uint8)
    m = np.zeros((48, 64), np.uint8)
    shared = np.zeros((48, 64, 3), np.uint8)
    mask_inside = shared.reshape(-1)[: 48 * 64].reshape(48, 64)  # the first third of shared's bytes
    read_only = np.zeros((48, 64, 3), np.uint8)
    read_only.flags.writeable = False
    cases = [
        (lambda seg: seg.feed(f, out=np.zeros((64, 48), np.uint8)), ValueError, "shape (48, 64)"),
        (lambda seg: seg.feed(f, rotation=90, out=np.zeros((48, 64), np.uint8)), ValueError, "shape (64, 48)"),
        (lambda seg: seg.feed(f, out=np.zeros((48, 64), np.int32)), TypeError, "dtype uint8"),
        (lambda seg: seg.feed(f, out=np.zeros((48, 128), np.uint8)[:, ::2]), ValueError, "C-contiguous"),
        (lambda seg: seg.feed(f, out=np.zeros((48, 64), np.uint8)[::-1]), ValueError, "C-contiguous"),
        (lambda seg: zol.blur_background(f, m, out=read_only), ValueError, "read-only"),
        (lambda seg: zol.blur_background(f, m, out=np.zeros((48, 64, 4), np.uint8)), ValueError, "shape"),
        (lambda seg: zol.blur_background(f, m, out=np.zeros((48, 64, 6), np.uint8)[..., ::2]), ValueError, "packed"),
        (lambda seg: zol.blur_background(shared, mask_inside, out=shared), ValueError, "overlaps"),
        (lambda seg: zol.replace_background(f, m, f, out=[0]), TypeError, "numpy.ndarray"),
    ]
    with zol.Segmenter("small") as seg:
        for call, error, message in cases:
            with pytest.raises(error, match=re.escape(message)):
                call(seg)
        assert seg.last_frame is None


def test_inputs_are_left_untouched(landscape):
    frame = landscape.copy()
    with zol.Segmenter() as seg:
        mask = seg.feed(frame)
    kept = mask.copy()
    zol.blur_background(frame, mask, 1.0)
    zol.replace_background(frame, mask, frame[::-1].copy())
    assert np.array_equal(frame, landscape) and np.array_equal(mask, kept)


# ----------------------------------------------------------------- bad input


def bad_calls():
    f = np.zeros((48, 64, 3), np.uint8)
    m = np.zeros((48, 64), np.uint8)
    feed_cases = [
        ("list", [[[0, 0, 0]]], 0, TypeError, "numpy.ndarray"),
        ("float32", f.astype(np.float32), 0, TypeError, "dtype uint8"),
        ("int16", f.astype(np.int16), 0, TypeError, "dtype uint8"),
        ("bool", f.astype(bool), 0, TypeError, "dtype uint8"),
        ("rank 2", m, 0, ValueError, "H x W x 3"),
        ("rank 4", f[None], 0, ValueError, "H x W x 3"),
        ("1 channel", f[..., :1], 0, ValueError, "3 or 4 channels"),
        ("2 channels", f[..., :2], 0, ValueError, "3 or 4 channels"),
        ("5 channels", np.zeros((48, 64, 5), np.uint8), 0, ValueError, "3 or 4 channels"),
        ("zero height", f[:0], 0, ValueError, "empty"),
        ("zero width", f[:, :0], 0, ValueError, "empty"),
        ("rotation 45", f, 45, ValueError, "0, 90, 180 or 270"),
        ("rotation -90", f, -90, ValueError, "0, 90, 180 or 270"),
        ("rotation 360", f, 360, ValueError, "0, 90, 180 or 270"),
        ("rotation float", f, 90.0, TypeError, "rotation must be an int"),
        ("rotation str", f, "90", TypeError, "rotation must be an int"),
        ("rotation True", f, True, TypeError, "rotation must be an int"),
    ]
    for name, frame, rotation, error, message in feed_cases:
        yield f"feed {name}", (lambda seg, fr=frame, r=rotation: seg.feed(fr, rotation=r)), error, message
    compose_cases = [
        ("frame float", lambda: zol.blur_background(f.astype(np.float64), m), TypeError, "dtype uint8"),
        ("mask float", lambda: zol.blur_background(f, m.astype(np.float32)), TypeError, "dtype uint8"),
        ("mask None", lambda: zol.blur_background(f, None), TypeError, "numpy.ndarray"),
        ("mask rank 3", lambda: zol.blur_background(f, m[..., None]), ValueError, "H x W"),
        ("mask size", lambda: zol.blur_background(f, m[:-1]), ValueError, "H x W of the frame"),
        ("frame 2 channels", lambda: zol.blur_background(f[..., :2], m), ValueError, "3 or 4 channels"),
        ("frame empty", lambda: zol.blur_background(f[:0], m[:0]), ValueError, "empty"),
        ("strength above 1", lambda: zol.blur_background(f, m, 1.5), ValueError, "from 0 to 1"),
        ("strength negative", lambda: zol.blur_background(f, m, -0.1), ValueError, "from 0 to 1"),
        ("strength nan", lambda: zol.blur_background(f, m, math.nan), ValueError, "from 0 to 1"),
        ("strength str", lambda: zol.blur_background(f, m, "0.5"), TypeError, "strength"),
        ("background size", lambda: zol.replace_background(f, m, f[:-1]), ValueError, "frame's shape"),
        ("background channels", lambda: zol.replace_background(f, m, with_alpha(f)), ValueError, "frame's shape"),
        ("background dtype", lambda: zol.replace_background(f, m, f.astype(np.int8)), TypeError, "dtype uint8"),
    ]
    for name, call, error, message in compose_cases:
        yield f"compose {name}", (lambda seg, c=call: c()), error, message
    constructor_cases = [
        ("model name", lambda: zol.Segmenter("medium"), ValueError, "'large' or 'small'"),
        ("model type", lambda: zol.Segmenter(1), TypeError, ""),
        ("smoothing name", lambda: zol.Segmenter(smoothing="calm"), ValueError, "'responsive' or 'steady'"),
        ("layout name", lambda: zol.Segmenter(layout="sideways"), ValueError, "'portrait' or 'oriented'"),
        ("threads negative", lambda: zol.Segmenter(threads=-1), ValueError, "threads"),
        ("threads str", lambda: zol.Segmenter(threads="2"), TypeError, "threads"),
    ]
    for name, call, error, message in constructor_cases:
        yield f"Segmenter {name}", (lambda seg, c=call: c()), error, message


BAD_CALLS = list(bad_calls())


@pytest.mark.parametrize("call,error,message", [c[1:] for c in BAD_CALLS], ids=[c[0] for c in BAD_CALLS])
def test_bad_input_raises_before_the_library_is_called(call, error, message):
    with zol.Segmenter("small") as seg:
        with pytest.raises(error, match=re.escape(message)):
            call(seg)
        # The context is still good, and was not fed by the refused call.
        assert seg.last_frame is None
        assert seg.feed(np.zeros((8, 8, 3), np.uint8)).shape == (8, 8)


def test_closed_segmenter_raises():
    seg = zol.Segmenter("small")
    frame = np.zeros((16, 24, 3), np.uint8)
    assert seg.feed(frame, rotation=90).shape == (24, 16)
    seg.close()
    assert seg.closed
    for call in (lambda: seg.feed(frame), lambda: seg.last_frame, lambda: seg.__enter__()):
        with pytest.raises(ValueError, match="closed"):
            call()
    seg.close()  # twice is harmless
    with zol.Segmenter("small") as seg2:
        assert not seg2.closed
    assert seg2.closed
    with pytest.raises(ValueError, match="closed"):
        seg2.feed(frame)


def test_missing_network_raises_the_library_message(tmp_path, monkeypatch):
    monkeypatch.setenv("ZOL_MODEL_DIR", str(tmp_path))
    with pytest.raises(zol.Error, match=r"bokeh_small\.mlmodelc") as caught:
        zol.Segmenter("small")
    assert isinstance(caught.value, RuntimeError)
    (tmp_path / "bokeh.mlmodelc").mkdir()
    (tmp_path / "bokeh.mlmodelc" / "model.tflite").write_bytes(b"not a network")
    with pytest.raises(zol.Error, match="cannot load the 'large' model"):
        zol.Segmenter("large")


# ------------------------------------------------------------------ reports


def test_last_frame_reports_runs_and_reuses(landscape):
    with zol.Segmenter() as seg:
        assert seg.last_frame is None
        seg.feed(landscape)
        first = seg.last_frame
        assert first.ran_network and first.frames_since_run == 0 and first.network_ms > 0
        infos = []
        for _ in range(4):
            seg.feed(landscape)
            infos.append(seg.last_frame)
        # The network runs at least on every second frame; a reuse counts up.
        for a, b in zip(infos, infos[1:]):
            assert a.ran_network or b.ran_network
        for info in infos:
            assert info.ran_network == (info.frames_since_run == 0)
        assert "ran_network=" in repr(first)
        assert first == zol.FrameInfo(True, 0, first.network_ms)


def test_settings_are_passed_to_the_library():
    with zol.Segmenter("small", smoothing="responsive", layout="portrait", threads=0) as seg:
        assert seg.feed(np.zeros((8, 8, 3), np.uint8)).shape == (8, 8)
    for kwargs in ({"smoothing": "steady"}, {"layout": "oriented"}, {"threads": 2}):
        with zol.Segmenter("small", **kwargs) as seg:
            assert seg.feed(np.zeros((8, 8, 3), np.uint8)).shape == (8, 8)


def test_oriented_layout_runs_landscape_frames_on_a_landscape_input(landscape, photo):
    """layout='oriented' gives a landscape frame a mask of its shape that is
    not the portrait layout's; a portrait frame's mask is the same in both."""
    masks = {}
    for layout in ("portrait", "oriented"):
        with zol.Segmenter(layout=layout) as seg:
            masks[layout] = (seg.feed(landscape), seg.feed(photo, rotation=90))
    assert masks["oriented"][0].shape == landscape.shape[:2]
    assert not np.array_equal(masks["oriented"][0], masks["portrait"][0])
    assert np.array_equal(masks["oriented"][1], masks["portrait"][1])


# ------------------------------------------------------------------ threads


def test_feed_and_compositor_release_the_gil(photo):
    big = np.ascontiguousarray(np.tile(photo, (3, 4, 1)))  # 1536 x 2048
    mask = np.full(big.shape[:2], 128, np.uint8)
    progress = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            progress[0] += 1
            time_sleep_zero()

    previous = sys.getswitchinterval()
    # With a long switch interval the calling thread keeps the GIL unless a
    # call gives it up, so the counter moves during a call only if the call
    # released the GIL.
    sys.setswitchinterval(30.0)
    worker = threading.Thread(target=count)
    try:
        worker.start()
        with zol.Segmenter() as seg:
            moved = {}
            for name, call in (
                ("feed", lambda: seg.feed(big)),
                ("blur_background", lambda: zol.blur_background(big, mask, 1.0)),
                ("replace_background", lambda: zol.replace_background(big, mask, big)),
            ):
                moved[name] = 0
                for _ in range(5):
                    before = progress[0]
                    call()
                    moved[name] = max(moved[name], progress[0] - before)
    finally:
        stop.set()
        sys.setswitchinterval(previous)
        worker.join()
    assert all(v > 0 for v in moved.values()), moved


def time_sleep_zero():
    import time

    time.sleep(0)  # gives up the GIL


def test_one_segmenter_from_two_threads_is_serialised(landscape, photo):
    small = np.ascontiguousarray(photo[:200, :300])
    errors = []
    results = {0: [], 1: []}
    with zol.Segmenter("small") as seg:

        def work(index, frame, rotation):
            try:
                for _ in range(12):
                    results[index].append(seg.feed(frame, rotation=rotation))
                    info = seg.last_frame
                    assert info is not None
            except Exception as error:  # reported below
                errors.append(error)

        # Two geometries: every switch between them re-sizes the engine's
        # buffers, which overlapping calls would tear.
        threads = [
            threading.Thread(target=work, args=(0, landscape, 90)),
            threading.Thread(target=work, args=(1, small, 0)),
        ]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not errors
        # Fed alone afterwards, the context still gives the mask of a fresh one.
        last = seg.feed(landscape, rotation=90)
    assert all(m.shape == (640, 360) for m in results[0])
    assert all(m.shape == (200, 300) for m in results[1])
    assert all(m.max() <= 254 for m in results[0] + results[1])
    with zol.Segmenter("small") as fresh:
        assert last.shape == fresh.feed(landscape, rotation=90).shape


# ------------------------------------------------------- package and installs


def test_version_docstrings_and_stubs():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    assert zol.__version__ == re.search(r"project\(zol VERSION ([0-9.]+)", cmake).group(1)
    for name in zol.__all__:
        if name == "__version__":
            continue
        assert getattr(zol, name).__doc__, name
    for name in ("feed", "close", "last_frame", "closed", "model"):
        assert getattr(zol.Segmenter, name).__doc__, name
    stubs = (Path(zol.__file__).parent / "_zol.pyi").read_text()
    for name in ("class Segmenter", "def feed", "def blur_background", "def replace_background", "class FrameInfo",
                 "class Error", "__version__"):
        assert name in stubs
    assert (Path(zol.__file__).parent / "py.typed").exists()


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZOL_", "PYTHON"))}
    env.update(extra)
    return env


SMOKE = (
    "import zol, numpy as np; s = zol.Segmenter(); m = s.feed(np.zeros((32, 48, 3), np.uint8)); "
    "print(zol.__file__, m.shape, zol.blur_background(np.zeros((32, 48, 4), np.uint8), m).shape)"
)


def test_cmake_install_imports_and_finds_the_networks(build_dir, tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix)], check=True,
                   capture_output=True)
    packages = [p.parent for p in prefix.glob("lib/python3*/*-packages/zol/__init__.py")]
    assert len(packages) == 1
    out = subprocess.run([sys.executable, "-c", SMOKE], cwd=tmp_path, env=clean_env(PYTHONPATH=str(packages[0].parent)),
                         check=True, capture_output=True, text=True).stdout
    assert str(prefix) in out and "(32, 48) (32, 48, 4)" in out


@pytest.mark.install
def test_pip_install_into_a_fresh_venv(tmp_path):
    venv = tmp_path / "venv"
    # Debian's interpreter carries NumPy; the venv sees it through the
    # system site packages.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    subprocess.run(
        [str(python), "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index", str(ROOT)],
        check=True, env=clean_env(), cwd=tmp_path,
    )
    out = subprocess.run([str(python), "-c", SMOKE], cwd=tmp_path, env=clean_env(), check=True, capture_output=True,
                         text=True).stdout
    assert str(venv) in out and "(32, 48) (32, 48, 4)" in out
