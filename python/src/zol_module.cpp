// The Python binding: NumPy frames in, masks and composited frames out.
// Everything goes through the library's public C functions; this file only
// adapts arrays, strides, threads and errors to Python's conventions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "zol/api.h"
#include "zol/compose.h"

namespace py = pybind11;

namespace {

// Raised as zol.Error: the library refused or failed, not the caller's
// arguments (those raise TypeError/ValueError before the library is called).
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// These throw pybind exceptions that reach Python as TypeError and ValueError; being noreturn,
// they let callers such as named_setting end without a return.
[[noreturn]] void type_error(const std::string& what) { throw py::type_error(what); }
[[noreturn]] void value_error(const std::string& what) { throw py::value_error(what); }

// Matches Python's tuple text: a 1-D shape of 5 gives "(5,)", a 2-D one "(480, 640)".
std::string shape_text(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (i) s += ", ";
    s += std::to_string(a.shape(i));
  }
  return s + (a.ndim() == 1 ? ",)" : ")");
}

// The Python type's name, e.g. "list" for [1, 2].
std::string type_text(py::handle h) { return py::str(py::type::handle_of(h).attr("__name__")); }

// A validated image argument: where its bytes are and how they are laid
// out. Read while the GIL is held so that the work can run without it.
struct Image {
  py::array array;  // keeps the caller's array alive during the call
  const std::uint8_t* data = nullptr;
  int height = 0;
  int width = 0;
  int channels = 1;  // 1 for a mask
  // Strides are NumPy's, in bytes, and may be negative for reversed axes.
  py::ssize_t row_stride = 0;
  py::ssize_t pixel_stride = 0;
  // Distance between two channels of one pixel; -1 for a frame reversed to RGB with [:, :, ::-1].
  py::ssize_t byte_stride = 0;

  // Pixels packed inside each row with rows ascending: the compositor takes
  // such rows as they are, whatever their stride.
  bool rows_packed() const {
    // E.g. a crop frame[10:20, 5:15] of a 640-wide B, G, R array has byte stride 1, pixel stride 3
    // and row stride 1920 >= 30: packed, so it is used in place. A negative row stride fails the
    // test and is copied. The INT_MAX bound exists because the compositor takes its stride as int.
    return byte_stride == 1 && pixel_stride == channels && row_stride >= static_cast<py::ssize_t>(width) * channels &&
           row_stride <= INT_MAX;
  }
  // Also no gap between rows; the crop above is packed but not contiguous.
  bool contiguous() const { return rows_packed() && row_stride == static_cast<py::ssize_t>(width) * channels; }

  // Copies into dst as packed rows of out_channels bytes a pixel (the first
  // out_channels bytes of each pixel).
  void copy_to(std::uint8_t* dst, int out_channels) const {
    // With fewer output channels than the image has (a 4-channel frame into 3), the pixel stride 4
    // differs from 3, so the byte loop runs and drops the fourth byte.
    for (int y = 0; y < height; ++y) {
      // The signed stride lets rows run backwards from the first row's address.
      const std::uint8_t* row = data + y * row_stride;
      std::uint8_t* out = dst + static_cast<std::size_t>(y) * width * out_channels;
      if (byte_stride == 1 && pixel_stride == out_channels) {
        std::memcpy(out, row, static_cast<std::size_t>(width) * out_channels);
        continue;
      }
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = row + x * pixel_stride;
        for (int c = 0; c < out_channels; ++c) out[c] = p[c * byte_stride];
        out += out_channels;
      }
    }
  }
};

// Checks type, dtype, rank, channels and size. what names the argument in
// messages; rank 3 is a frame (3 or 4 channels), rank 2 a mask.
Image check_image(py::handle object, const char* what, int rank) {
  // The checks run in order (type, dtype, rank, channels, emptiness, size), and the first failure
  // raises.
  if (!py::isinstance<py::array>(object)) {
    type_error(std::string(what) + " must be a numpy.ndarray of uint8, not " + type_text(object));
  }
  Image image;
  // Takes a new reference to the caller's array without copying its data.
  image.array = py::reinterpret_borrow<py::array>(object);
  const py::array& a = image.array;
  // The dtype must be uint8 itself; an int8 or uint16 array is rejected rather than converted.
  if (!a.dtype().is(py::dtype::of<std::uint8_t>())) {
    type_error(std::string(what) + " must have dtype uint8, not " + std::string(py::str(a.dtype())));
  }
  const char* layout = rank == 3 ? "H x W x 3 (B, G, R) or H x W x 4 (B, G, R, A)" : "H x W";
  if (a.ndim() != rank) {
    value_error(std::string(what) + " must be " + layout + ", got shape " + shape_text(a));
  }
  if (rank == 3 && a.shape(2) != 3 && a.shape(2) != 4) {
    value_error(std::string(what) + " must have 3 or 4 channels, got shape " + shape_text(a));
  }
  if (a.shape(0) < 1 || a.shape(1) < 1) value_error(std::string(what) + " is empty: shape " + shape_text(a));
  // The library takes sizes as int and its frames below INT_MAX bytes.
  if (a.shape(0) > INT_MAX / 4 || a.shape(1) > INT_MAX / 4 ||
      a.shape(0) * a.shape(1) > static_cast<py::ssize_t>(INT_MAX / 4)) {
    // The per-side limits are tested first so that the product cannot overflow; with at most 4
    // channels, height x width <= INT_MAX / 4 keeps the byte count under INT_MAX.
    value_error(std::string(what) + " is too large: shape " + shape_text(a));
  }
  // Points at element [0, 0] even when strides are negative, which is where the stride arithmetic
  // starts.
  image.data = static_cast<const std::uint8_t*>(a.data());
  image.height = static_cast<int>(a.shape(0));
  image.width = static_cast<int>(a.shape(1));
  image.row_stride = a.strides(0);
  image.pixel_stride = a.strides(1);
  if (rank == 3) {
    image.channels = static_cast<int>(a.shape(2));
    image.byte_stride = a.strides(2);
  } else {
    // A mask's bytes are its pixels.
    image.byte_stride = 1;  // one byte a pixel: the pixel stride says it all
  }
  return image;
}

int check_rotation(py::handle object) {
  // Python's bool is a subclass of int, so True is refused here rather than taken as 1. NumPy
  // integers pass through __index__.
  if (py::isinstance<py::bool_>(object) || !PyIndex_Check(object.ptr())) {
    type_error("rotation must be an int (0, 90, 180 or 270), not " + type_text(object));
  }
  // The reference from PyNumber_Index is stolen and so released. A value too large for long long,
  // such as 2**70, gives -1 with an error set. The error is cleared, and -1 then fails the check
  // below with the original value in the message.
  const long long value = PyLong_AsLongLong(py::reinterpret_steal<py::object>(PyNumber_Index(object.ptr())).ptr());
  if (value == -1 && PyErr_Occurred()) PyErr_Clear();
  if (value != 0 && value != 90 && value != 180 && value != 270) {
    value_error("rotation must be 0, 90, 180 or 270, got " + std::string(py::str(object)));
  }
  return static_cast<int>(value);
}

// Accepts floats, ints and objects convertible to float; bool is refused for the same reason as in
// check_rotation.
float check_strength(py::handle object) {
  if (py::isinstance<py::bool_>(object) || !(PyFloat_Check(object.ptr()) || PyIndex_Check(object.ptr()) ||
                                             PyNumber_Check(object.ptr()))) {
    type_error("strength must be a number from 0 to 1, not " + type_text(object));
  }
  const double value = PyFloat_AsDouble(object.ptr());
  // -1.0 is also a valid result, so only the pending error marks a failed conversion.
  if (value == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    type_error("strength must be a number from 0 to 1, not " + type_text(object));
  }
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(value >= 0.0 && value <= 1.0)) value_error("strength must be from 0 to 1, got " + std::to_string(value));
  return static_cast<float>(value);
}


// Scratch memory of the compose functions, one compositor per thread
// because a compositor serves one thread at a time.
void* thread_compositor() {
  // Each thread creates its compositor on its first call and destroys it at thread exit. A failed
  // creation leaves null, so a later call tries again, while this call raises MemoryError.
  struct Holder {
    void* compositor = nullptr;
    ~Holder() { zol_compositor_destroy(compositor); }
  };
  thread_local Holder holder;
  if (holder.compositor == nullptr) holder.compositor = zol_compositor_create();
  if (holder.compositor == nullptr) throw std::bad_alloc();
  return holder.compositor;
}

[[noreturn]] void compose_failed(int status) {
  if (status == ZOL_COMPOSE_ERR_MEMORY) throw std::bad_alloc();
  if (status == ZOL_COMPOSE_ERR_OVERLAP) value_error("out overlaps the mask or the background");
  throw Error("the compositor refused the call (status " + std::to_string(status) + ")");
}

// Where the compositor reads an image from: the caller's rows when they are
// packed, else a packed copy.
struct Rows {
  const std::uint8_t* data;
  int stride;
};
// The caller owns copy, which must outlive the compositor call reading from it. This runs with the
// GIL released and reads only memory that the Image's array reference keeps alive.
Rows rows_of(const Image& image, std::vector<std::uint8_t>& copy) {
  if (image.rows_packed()) return {image.data, static_cast<int>(image.row_stride)};
  // The copy keeps every channel, packed with no gap between rows.
  copy.resize(static_cast<std::size_t>(image.width) * image.height * image.channels);
  image.copy_to(copy.data(), image.channels);
  return {copy.data(), image.width * image.channels};
}

// Only height and width are compared; a mask has no channels.
void check_mask_matches(const Image& frame, const Image& mask) {
  if (mask.height != frame.height || mask.width != frame.width) {
    value_error("mask must be H x W of the frame, " + std::to_string(frame.height) + " x " +
                std::to_string(frame.width) + ", got shape " + shape_text(mask.array));
  }
}

// Where a result goes: the caller's `out` when given (a writable uint8
// array of exactly the result's shape whose rows are packed; a mask's rows
// also without gaps, as the library writes it in one piece), else a new
// array.
struct Output {
  py::array array;
  std::uint8_t* data;
  int stride;
};

// Runs with the GIL held because it may create a NumPy array. A new frame array's stride is width
// x channels and a new mask's is width, e.g. 640 x 3 = 1920 or 640.
Output output_for(py::handle out, const std::vector<py::ssize_t>& shape, bool gapless) {
  if (out.is_none()) {
    py::array_t<std::uint8_t> array(shape);
    std::uint8_t* data = array.mutable_data();
    return {array, data, static_cast<int>(shape[1] * (shape.size() == 3 ? shape[2] : 1))};
  }
  // Reuses the image checks, with rank 2 for a mask shape and 3 for a frame shape.
  const Image image = check_image(out, "out", static_cast<int>(shape.size()));
  bool same = image.array.ndim() == static_cast<py::ssize_t>(shape.size());
  for (std::size_t i = 0; same && i < shape.size(); ++i) same = image.array.shape(static_cast<py::ssize_t>(i)) == shape[i];
  if (!same) {
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    // Prints the expected shape as a tuple, e.g. "(480, 640, 3)".
    value_error("out must have the result's shape " + text + "), got " + shape_text(image.array));
  }
  if (!image.array.writeable()) value_error("out is read-only");
  if (gapless ? !image.contiguous() : !image.rows_packed()) {
    value_error(gapless ? "out must be C-contiguous" : "out must have its pixels packed inside each row");
  }
  // The pointer is stored const in Image; the writeable check above allows writing through it.
  return {image.array, const_cast<std::uint8_t*>(image.data), static_cast<int>(image.row_stride)};
}

[[noreturn]] void compose_failed(int status);

// The result shape of the compose functions equals the frame's, channels included.
std::vector<py::ssize_t> frame_shape(const Image& frame) {
  return {static_cast<py::ssize_t>(frame.height), static_cast<py::ssize_t>(frame.width),
          static_cast<py::ssize_t>(frame.channels)};
}

// Validates everything and allocates the output while the GIL is held. Copies any unpacked input
// and runs the compositor without the GIL, then raises only once the GIL is back, since raising
// needs it.
py::array blur_background(py::handle frame_object, py::handle mask_object, py::handle strength_object,
                          py::handle out_object) {
  const Image frame = check_image(frame_object, "frame", 3);
  const Image mask = check_image(mask_object, "mask", 2);
  check_mask_matches(frame, mask);
  const float strength = check_strength(strength_object);
  // Frames accept any packed rows, so gapless is false.
  const Output out = output_for(out_object, frame_shape(frame), false);
  int status;
  {
    py::gil_scoped_release release;
    std::vector<std::uint8_t> frame_copy, mask_copy;
    const Rows f = rows_of(frame, frame_copy);
    const Rows m = rows_of(mask, mask_copy);
    status = zol_compose_blur(thread_compositor(), f.data, frame.width, frame.height, frame.channels, f.stride, m.data,
                              m.stride, strength, out.data, out.stride);
  }
  // The release block has ended, so the GIL is held again here.
  if (status != ZOL_COMPOSE_OK) compose_failed(status);
  return out.array;
}

py::array replace_background(py::handle frame_object, py::handle mask_object, py::handle background_object,
                             py::handle out_object) {
  const Image frame = check_image(frame_object, "frame", 3);
  const Image mask = check_image(mask_object, "mask", 2);
  check_mask_matches(frame, mask);
  // Background must match the frame in height, width and channel count, so a 3-channel background
  // with a 4-channel frame is refused.
  const Image background = check_image(background_object, "background", 3);
  if (background.height != frame.height || background.width != frame.width ||
      background.channels != frame.channels) {
    value_error("background must have the frame's shape " + shape_text(frame.array) + ", got " +
                shape_text(background.array));
  }
  const Output out = output_for(out_object, frame_shape(frame), false);
  int status;
  {
    py::gil_scoped_release release;
    std::vector<std::uint8_t> frame_copy, mask_copy, background_copy;
    const Rows f = rows_of(frame, frame_copy);
    const Rows m = rows_of(mask, mask_copy);
    const Rows b = rows_of(background, background_copy);
    status = zol_compose_replace(thread_compositor(), f.data, frame.width, frame.height, frame.channels, f.stride,
                                 m.data, m.stride, b.data, b.stride, out.data, out.stride);
  }
  if (status != ZOL_COMPOSE_OK) compose_failed(status);
  return out.array;
}

// Python-side copy of zol_frame_info, with ran_network as bool.
struct FrameInfo {
  bool ran_network;
  int frames_since_run;
  double network_ms;
};

// Returns 0 for zero's name and 1 for one's: named_setting("steady", "smoothing", "responsive",
// "steady") gives 1. Any other string raises ValueError, and a non-string raises TypeError.
int named_setting(const py::handle value, const char* what, const char* zero, const char* one) {
  if (!py::isinstance<py::str>(value)) {
    type_error(std::string(what) + " must be '" + zero + "' or '" + one + "', not " + type_text(value));
  }
  const std::string name = py::str(value);
  if (name == zero) return 0;
  if (name == one) return 1;
  value_error(std::string(what) + " must be '" + zero + "' or '" + one + "', got '" + name + "'");
}

// One segmentation context. Calls from several threads are serialised by
// the mutex, which is only ever taken without the GIL held (taking it with
// the GIL could deadlock against a thread that holds it and waits for the
// GIL).
class Segmenter {
 public:
  // "bokeh" and "bokeh_small" are accepted as other names for "large" and "small", and model_
  // always stores the short name. A -1 setting leaves the library's default untouched.
  Segmenter(const std::string& model, py::handle smoothing, py::handle layout, py::handle threads) {
    int mode;
    if (model == "large" || model == "bokeh") {
      mode = 0;
      model_ = "large";
    } else if (model == "small" || model == "bokeh_small") {
      mode = 1;
      model_ = "small";
    } else {
      value_error("model must be 'large' or 'small', got '" + model + "'");
    }
    // Settings are checked before the network loads.
    const int smoothing_mode = smoothing.is_none() ? -1 : named_setting(smoothing, "smoothing", "responsive", "steady");
    const int layout_mode = layout.is_none() ? -1 : named_setting(layout, "layout", "portrait", "oriented");
    long long thread_count = -1;
    if (!threads.is_none()) {
      // Same bool and __index__ rule as check_rotation.
      if (py::isinstance<py::bool_>(threads) || !PyIndex_Check(threads.ptr())) {
        type_error("threads must be an int, not " + type_text(threads));
      }
      thread_count = threads.cast<long long>();
      if (thread_count < 0 || thread_count > INT_MAX) {
        value_error("threads must be 0 (automatic) or a positive count, got " + std::to_string(thread_count));
      }
    }

    // The GIL stays held while the network loads, so the reason read below is
    // this call's: zol_last_error is per thread.
    context_ = zol_create_context(mode);
    // zol_last_error is read before anything else can call into the library on this thread.
    if (context_ == nullptr) {
      const std::string log = zol_last_error();
      std::string message = "cannot load the '" + model_ + "' model";
      message += log.empty() ? std::string(": its network is missing or unreadable") : ": " + log;
      message += " (networks are looked up in $ZOL_MODEL_DIR, else in the installed share/zol/models)";
      throw Error(message);
    }
    // Each refused setting goes through refuse_setting, which destroys the context itself: the
    // constructor throws, so the destructor never runs.
    if (smoothing_mode >= 0 && zol_set_smoothing(context_, smoothing_mode) != 0) {
      refuse_setting("smoothing='" + std::string(py::str(smoothing)) + "'");
    }
    if (layout_mode >= 0 && zol_set_input_layout(context_, layout_mode) != 0) {
      refuse_setting("layout='" + std::string(py::str(layout)) + "'");
    }
    if (thread_count >= 0 && zol_set_num_threads(context_, static_cast<int>(thread_count)) != 0) {
      refuse_setting("threads=" + std::to_string(thread_count));
    }
  }

  // A context already closed, or freed by refuse_setting, is null and skipped.
  ~Segmenter() {
    if (context_ != nullptr) zol_destroy_context(context_);
  }

  // A 90 or 270 rotation swaps the mask's sides: a 480 x 640 frame gives a 640 x 480 mask. The
  // mask output must be gapless because the library writes it in one piece.
  py::array feed(py::handle frame_object, py::handle rotation_object, py::handle out_object) {
    const Image frame = check_image(frame_object, "frame", 3);
    const int rotation = check_rotation(rotation_object);
    const bool turned = rotation == 90 || rotation == 270;
    const Output mask = output_for(out_object,
                                   {static_cast<py::ssize_t>(turned ? frame.width : frame.height),
                                    static_cast<py::ssize_t>(turned ? frame.height : frame.width)},
                                   true);
    // This early test gives a clear error before any work. The context is tested again under the
    // lock because another thread may close it in between.
    check_open();
    std::uint8_t* mask_data = mask.data;
    bool closed = false;
    int status = 0;
    {
      py::gil_scoped_release release;
      // Taken only after the GIL is released, as the class comment requires; it also guards
      // scratch_, which every feed reuses.
      std::lock_guard<std::mutex> lock(mutex_);
      if (context_ == nullptr) {
        closed = true;
      } else {
        // The library reads the frame and never writes it; read-only
        // arrays are passed as they are.
        std::uint8_t* pixels = const_cast<std::uint8_t*>(frame.data);
        // A 4-channel or strided frame is copied into packed B, G, R, and copy_to drops the fourth
        // byte.
        if (!(frame.contiguous() && frame.channels == 3)) {
          scratch_.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
          frame.copy_to(scratch_.data(), 3);
          pixels = scratch_.data();
        }
        status = zol_feed_frame(context_, pixels, frame.width, frame.height, rotation, mask_data);
      }
    }
    // Errors are raised only after the release block ends and the GIL is back.
    if (closed) closed_error();
    if (status != 0) throw Error("the library refused the frame of shape " + shape_text(frame.array));
    return mask.array;
  }

  // status stays nonzero when the context is closed; otherwise a nonzero library status returns
  // None, which the docstring describes as the state before the first frame.
  py::object last_frame() {
    zol_frame_info info{};
    bool closed = false;
    int status = 1;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      if (context_ == nullptr) {
        closed = true;
      } else {
        status = zol_get_frame_info(context_, &info);
      }
    }
    if (closed) closed_error();
    if (status != 0) return py::none();
    return py::cast(FrameInfo{info.ran_network != 0, info.frames_since_run, info.network_ms});
  }

  // Closing twice is harmless, since a null context is skipped. Swapping with an empty vector
  // frees scratch_'s capacity, which clear() would keep.
  void close() {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mutex_);
    if (context_ != nullptr) zol_destroy_context(context_);
    context_ = nullptr;
    std::vector<std::uint8_t>().swap(scratch_);
  }

  // Even this read takes the mutex without the GIL, keeping the single lock order.
  bool closed() {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mutex_);
    return context_ == nullptr;
  }

  const std::string& model() const { return model_; }

 private:
  void check_open() {
    if (closed()) closed_error();
  }
  [[noreturn]] static void closed_error() { value_error("the Segmenter is closed"); }
  // Frees the context before throwing, leaving the object closed in case the exception escapes.
  [[noreturn]] void refuse_setting(const std::string& setting) {
    zol_destroy_context(context_);
    context_ = nullptr;
    throw Error("this build of the library does not offer " + setting);
  }

  // Guards context_ and scratch_; model_ is written only in the constructor and read without it.
  std::mutex mutex_;
  void* context_ = nullptr;
  std::vector<std::uint8_t> scratch_;  // packed B, G, R copy for frames that need one
  std::string model_;
};

}  // namespace

PYBIND11_MODULE(_zol, m) {
  m.doc() =
      "Person-versus-background masks for background blur, on NumPy arrays.\n\n"
      "Frames are H x W x 3 (B, G, R) or H x W x 4 (B, G, R, A) uint8 arrays, as OpenCV\n"
      "gives them; masks are H x W uint8, 0 for background up to 254 for the person.";
  // ZOL_PYTHON_VERSION must be defined when this file is compiled.
  m.attr("__version__") = ZOL_PYTHON_VERSION;
  // The arguments are checked by hand (to raise clear TypeErrors), so the
  // generated signatures would only say "handle": each docstring starts
  // with its own.
  py::options options;
  options.disable_function_signatures();

  // zol.Error subclasses RuntimeError in Python, so except RuntimeError also catches it.
  py::register_exception<Error>(m, "Error", PyExc_RuntimeError)
      .doc() = "The library could not do what was asked: a network that cannot load, a refused setting.";

  py::class_<FrameInfo>(m, "FrameInfo", "What the last fed frame did.")
      .def(py::init<bool, int, double>(), py::arg("ran_network"), py::arg("frames_since_run"), py::arg("network_ms"),
           "FrameInfo(ran_network, frames_since_run, network_ms)")
      .def_readonly("ran_network", &FrameInfo::ran_network,
                    "True when this frame's mask came from a new network run.")
      .def_readonly("frames_since_run", &FrameInfo::frames_since_run,
                    "0 on a run, then 1, 2, ... while the previous mask is reused.")
      .def_readonly("network_ms", &FrameInfo::network_ms,
                    "Duration of the last network prediction, in milliseconds.")
      .def("__eq__",
           [](const FrameInfo& a, py::handle other) {
             // Any other type compares unequal rather than raising.
             if (!py::isinstance<FrameInfo>(other)) return false;
             const FrameInfo& b = other.cast<const FrameInfo&>();
             return a.ran_network == b.ran_network && a.frames_since_run == b.frames_since_run &&
                    a.network_ms == b.network_ms;
           },
           "Equal when all three fields are.")
      .def("__repr__", [](const FrameInfo& info) {
        // network_ms goes through Python's float text, so 12.5 shows as "12.5", not
        // std::to_string's "12.500000".
        return "FrameInfo(ran_network=" + std::string(info.ran_network ? "True" : "False") +
               ", frames_since_run=" + std::to_string(info.frames_since_run) +
               ", network_ms=" + std::string(py::str(py::float_(info.network_ms))) + ")";
      });

  // Every setting after model is keyword-only, matching the signature written in the docstring.
  py::class_<Segmenter>(m, "Segmenter",
                        "A segmentation context: feed it frames, get masks back.\n\n"
                        "Frames may come from several threads; calls on one Segmenter run one at a time.\n"
                        "Use it as a context manager or call close() to free it early.")
      .def(py::init<const std::string&, py::handle, py::handle, py::handle>(), py::arg("model") = "large",
           py::kw_only(), py::arg("smoothing") = py::none(), py::arg("layout") = py::none(),
           py::arg("threads") = py::none(),
           "Segmenter(model='large', *, smoothing=None, layout=None, threads=None)\n\n"
           "Loads the network: model 'large' or 'small'. Optional settings: smoothing\n"
           "'responsive' or 'steady', layout 'portrait' or 'oriented' (landscape frames use a\n"
           "landscape input), threads 0 (automatic) or a count.\n\n"
           "Raises zol.Error with the library's message when the network cannot load or the\n"
           "library does not offer a setting; ValueError/TypeError for a bad argument.")
      .def("feed", &Segmenter::feed, py::arg("frame"), py::arg("rotation") = 0, py::kw_only(),
           py::arg("out") = py::none(),
           "feed(frame, rotation=0, *, out=None) -> numpy.ndarray\n\n"
           "Feeds one frame and returns its mask.\n\n"
           "frame: H x W x 3 (B, G, R) or H x W x 4 uint8 array (the fourth byte is ignored), any\n"
           "strides; a copy is made only when the frame is not packed B, G, R.\n"
           "rotation: 0, 90, 180 or 270 degrees clockwise.\n"
           "Returns an H' x W' uint8 mask of the turned frame (H' x W' = W x H for 90 and 270):\n"
           "0 background, up to 254 person; written into out (C-contiguous, that shape) when given.\n"
           "Releases the GIL while it runs.")
      .def_property_readonly("last_frame", &Segmenter::last_frame,
                             "FrameInfo of the last fed frame, or None before the first.")
      .def_property_readonly("closed", &Segmenter::closed, "True after close().")
      .def_property_readonly("model", &Segmenter::model, "'large' or 'small'.")
      .def("close", &Segmenter::close, "close()\n\nFrees the context; later calls raise ValueError. Closing twice is harmless.")
      .def(
          "__enter__",
          [](Segmenter& self) -> Segmenter& {
            // The reference policy hands back the existing Segmenter rather than a copy.
            if (self.closed()) value_error("the Segmenter is closed");
            return self;
          },
          py::return_value_policy::reference, "Returns the Segmenter itself; ValueError when it is closed.")
      .def(
          "__exit__",
          [](Segmenter& self, py::args) {
            // Returning False lets an exception from the with block propagate after the close.
            self.close();
            return false;
          },
          "Closes the Segmenter.");

  // strength defaults to 0.5, midway between an unchanged frame and the full blur.
  m.def("blur_background", &blur_background, py::arg("frame"), py::arg("mask"), py::arg("strength") = 0.5,
        py::kw_only(), py::arg("out") = py::none(),
        "blur_background(frame, mask, strength=0.5, *, out=None) -> numpy.ndarray\n\n"
        "Returns a new frame: the person (mask as opacity) over a background blurred from\n"
        "background pixels only, so that no colour of the person spreads into it.\n\n"
        "frame: H x W x 3 or 4 uint8 (a fourth byte is copied through); mask: H x W uint8;\n"
        "strength: 0 (the frame unchanged) to 1 (a blur radius of about 5 % of the shorter side).\n"
        "out: an array of the frame's shape to write into instead of a new one (it may be the\n"
        "frame itself). Releases the GIL while it runs.");
  m.def("replace_background", &replace_background, py::arg("frame"), py::arg("mask"), py::arg("background"),
        py::kw_only(), py::arg("out") = py::none(),
        "replace_background(frame, mask, background, *, out=None) -> numpy.ndarray\n\n"
        "Returns a new frame (or out, when given): the person (mask as opacity) over background,\n"
        "an array of the frame's shape. Releases the GIL while it runs.");
}
