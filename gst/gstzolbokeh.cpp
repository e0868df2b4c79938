// zolbokeh: the frame with its background blurred (strength) or replaced by
// an image (background=FILE, scaled to cover and centre-cropped), in the
// input's format, drawn by the library's compositor.
#include <vector>

#include "gst/gstzol.h"
#include "zol/compose.h"

namespace {

// PROP_0 stays unused because GObject property ids must be above zero.
enum { PROP_0, PROP_STRENGTH, PROP_BACKGROUND };
// Also the default given to the "strength" param spec in class_init.
constexpr double kDefaultStrength = 0.5;

// Both pads take the same six packed formats; transform_caps only swaps the dimensions, so the
// output keeps the input's format.
GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(ZOL_GST_INPUT_FORMATS)));
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(ZOL_GST_INPUT_FORMATS)));

}  // namespace

// The image path is copied into Background only in prepare. The compositor exists from prepare
// until unprepare or finalize. Background and the scratch vector are held by pointer and made with
// new in init, since GObject instance memory gets no C++ construction.
struct GstZolBokeh {
  GstZolFilter parent;
  double strength;         // under the object lock
  gchar* background_path;  // under the object lock
  void* compositor;
  zol_gst::Background* background;
  // Used only for turned frames; resized each time to width * height * 3.
  std::vector<std::uint8_t>* scratch;  // the composed turned frame, B, G, R
};

struct GstZolBokehClass {
  GstZolFilterClass parent_class;
};

// Also defines gst_zol_bokeh_parent_class, which finalize chains up to.
G_DEFINE_TYPE(GstZolBokeh, gst_zol_bokeh, GST_TYPE_ZOL_FILTER)

static void gst_zol_bokeh_init(GstZolBokeh* self) {
  self->strength = kDefaultStrength;
  self->background_path = nullptr;
  self->compositor = nullptr;
  self->background = new zol_gst::Background();
  self->scratch = new std::vector<std::uint8_t>();
}

static void gst_zol_bokeh_finalize(GObject* object) {
  GstZolBokeh* self = reinterpret_cast<GstZolBokeh*>(object);
  g_free(self->background_path);
  zol_compositor_destroy(self->compositor);
  delete self->background;
  delete self->scratch;
  G_OBJECT_CLASS(gst_zol_bokeh_parent_class)->finalize(object);
}

// Strength is read under the lock at every render, so a change applies from the next frame. The
// path is read only in prepare, so a new background takes effect at the next READY->PAUSED.
static void gst_zol_bokeh_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstZolBokeh* self = reinterpret_cast<GstZolBokeh*>(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_STRENGTH: self->strength = g_value_get_double(value); break;
    case PROP_BACKGROUND:
      g_free(self->background_path);
      self->background_path = g_value_dup_string(value);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void gst_zol_bokeh_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstZolBokeh* self = reinterpret_cast<GstZolBokeh*>(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_STRENGTH: g_value_set_double(value, self->strength); break;
    case PROP_BACKGROUND: g_value_set_string(value, self->background_path); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
}

// The same swap serves both pad directions, because a quarter turn swapped twice is the identity.
// For example, 640x480 caps with a quarter-turn rotation become 480x640.
static GstCaps* gst_zol_bokeh_transform_caps(GstBaseTransform* trans, GstPadDirection, GstCaps* caps,
                                             GstCaps* filter) {
  GstZolFilter* self = GST_ZOL_FILTER(trans);
  GST_OBJECT_LOCK(self);
  const int rotation = self->rotation;
  GST_OBJECT_UNLOCK(self);
  GstCaps* result = gst_caps_copy(caps);
  zol_gst_turn_caps(result, rotation);
  // GST_CAPS_INTERSECT_FIRST keeps the downstream filter's order of preference.
  if (filter != nullptr) {
    GstCaps* both = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(result);
    result = both;
  }
  return result;
}

// The image is decoded here, at READY->PAUSED, never on the streaming
// thread.
static gboolean gst_zol_bokeh_prepare(GstZolFilter* filter, std::string* error) {
  GstZolBokeh* self = reinterpret_cast<GstZolBokeh*>(filter);
  // A compositor left from an earlier prepare is reused rather than made again.
  if (self->compositor == nullptr) self->compositor = zol_compositor_create();
  if (self->compositor == nullptr) {
    *error = "the compositor could not be created";
    return FALSE;
  }
  GST_OBJECT_LOCK(self);
  // The path is copied under the lock, so the file is decoded with the lock released.
  const std::string path = self->background_path != nullptr ? self->background_path : "";
  GST_OBJECT_UNLOCK(self);
  *self->background = zol_gst::Background();
  if (!path.empty() && !self->background->load(path, error)) return FALSE;
  return TRUE;
}

// Only the compositor is dropped; the decoded image stays until the next prepare resets it.
static void gst_zol_bokeh_unprepare(GstZolFilter* filter) {
  GstZolBokeh* self = reinterpret_cast<GstZolBokeh*>(filter);
  zol_compositor_destroy(self->compositor);
  self->compositor = nullptr;
}

static GstFlowReturn gst_zol_bokeh_render(GstZolFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
  GstZolBokeh* self = reinterpret_cast<GstZolBokeh*>(filter);
  zol_gst::Segmenter& segmenter = *filter->segmenter;
  GST_OBJECT_LOCK(self);
  const float strength = static_cast<float>(self->strength);
  GST_OBJECT_UNLOCK(self);
  // The segmenter's output size is the turned size, so it already matches the output caps.
  const int width = segmenter.out_width();
  const int height = segmenter.out_height();
  zol_gst::Layout layout;
  // The result is not checked; the sink caps admit only the six formats that zol_gst_layout_of
  // knows.
  zol_gst_layout_of(GST_VIDEO_FRAME_FORMAT(in), &layout);
  auto* dst = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(out, 0));
  const int dst_stride = GST_VIDEO_FRAME_PLANE_STRIDE(out, 0);

  // Unturned frames are composed straight from the input; turned ones from
  // the turned copy, then written in the output's layout.
  const bool turned = segmenter.rotation() != 0;
  const std::uint8_t* frame = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(in, 0));
  int frame_stride = GST_VIDEO_FRAME_PLANE_STRIDE(in, 0);
  zol_gst::Layout compose_layout = layout;
  std::uint8_t* target = dst;
  int target_stride = dst_stride;
  // A turned frame is composed from the segmenter's turned copy as 3-byte BGR into scratch. For
  // example, 640x480 turned a quarter gives width 480 and height 640, so scratch holds 480 * 640 *
  // 3 = 921600 bytes.
  if (turned) {
    frame = segmenter.turned_bgr();
    frame_stride = width * 3;
    compose_layout = {3, false};
    self->scratch->resize(static_cast<std::size_t>(width) * height * 3);
    target = self->scratch->data();
    target_stride = width * 3;
  }
  const int c = compose_layout.channels;
  int status;
  // A loaded image takes precedence over strength. The mask has one byte a pixel, so its stride is
  // width.
  if (self->background->loaded()) {
    // The image is fitted to the compose layout, so its rows are width * c bytes, the stride
    // passed next.
    const std::uint8_t* background = self->background->fit(width, height, compose_layout);
    status = zol_compose_replace(self->compositor, frame, width, height, c, frame_stride, segmenter.mask(), width,
                                 background, width * c, target, target_stride);
  } else {
    status = zol_compose_blur(self->compositor, frame, width, height, c, frame_stride, segmenter.mask(), width,
                              strength, target, target_stride);
  }
  // A refused frame posts an element error and stops the stream with GST_FLOW_ERROR.
  if (status != ZOL_COMPOSE_OK) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("The compositor refused the frame (status %d).", status),
                      ("%dx%d, %d bytes a pixel", width, height, c));
    return GST_FLOW_ERROR;
  }
  // Only turned frames need this: the composed BGR in scratch is written into the output frame in
  // the input's layout.
  if (turned) zol_gst::unpack_bgr(target, width, height, layout, 255, dst, dst_stride);
  return GST_FLOW_OK;
}

static void gst_zol_bokeh_class_init(GstZolBokehClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  GstZolFilterClass* zol_class = reinterpret_cast<GstZolFilterClass*>(klass);

  object_class->set_property = gst_zol_bokeh_set_property;
  object_class->get_property = gst_zol_bokeh_get_property;
  object_class->finalize = gst_zol_bokeh_finalize;
  g_object_class_install_property(
      object_class, PROP_STRENGTH,
      g_param_spec_double("strength", "Strength",
                          "Blur of the background: 0 none, 1 a radius of about 5 % of the shorter side", 0.0, 1.0,
                          kDefaultStrength,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_CONTROLLABLE | GST_PARAM_MUTABLE_PLAYING)));
  // GST_PARAM_MUTABLE_READY matches prepare being the only reader of the path.
  g_object_class_install_property(
      object_class, PROP_BACKGROUND,
      g_param_spec_string("background", "Background",
                          "A PNG or JPEG that replaces the background, scaled to cover the frame and "
                          "centre-cropped; unset blurs the background instead",
                          nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY)));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "zol background blur", "Filter/Effect/Video",
                                        "Blurs or replaces the background behind the person in each frame", "zol");
  // GstZolFilter calls prepare and unprepare around the state change and render once the segmenter
  // holds the mask.
  trans_class->transform_caps = gst_zol_bokeh_transform_caps;
  zol_class->prepare = gst_zol_bokeh_prepare;
  zol_class->unprepare = gst_zol_bokeh_unprepare;
  zol_class->render = gst_zol_bokeh_render;
}
