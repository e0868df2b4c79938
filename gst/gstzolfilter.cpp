// GstZolFilter: what zolmask and zolbokeh share. It maps the frames itself
// (a buffer that cannot be mapped is a stream error, not a skipped frame),
// feeds the library on the streaming thread, marks every output buffer with
// the mask's freshness and answers latency queries with its processing time.
#include <utility>

#include "gst/gstzol.h"

// Every GST_ log call in this file goes to this category, which gst_zol_filter_class_init
// registers under the name "zol".
GST_DEBUG_CATEGORY_STATIC(zol_filter_debug);
#define GST_CAT_DEFAULT zol_filter_debug

namespace {

// PROP_0 takes the id 0, which GObject does not accept for a property, so the real ids start at 1;
// the ids are shared with get_property and set_property.
enum { PROP_0, PROP_MODEL, PROP_ROTATION, PROP_FRAMES, PROP_NETWORK_RUNS, PROP_LAYOUT, PROP_THREADS };

// Before the first frame the latency is guessed as one frame at this rate.
constexpr GstClockTime kDefaultFrameDuration = GST_SECOND / 30;

// Registered once, even when called from several threads, through g_once_init_enter and
// g_once_init_leave; the value chosen (0 or 1) is copied into the segmenter's settings in start.
GType model_type() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {
        {0, "The large network (input 224x384)", "large"},
        {1, "The small network (input 192x320)", "small"},
        {0, nullptr, nullptr},
    };
    g_once_init_leave(&type, g_enum_register_static("GstZolModel", values));
  }
  return type;
}

// The enum values are the angles in degrees, so the stored int is the angle itself;
// zol_gst_turn_caps compares it with 90 and 270.
GType rotation_type() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {
        {0, "No turn", "0"},
        {90, "A quarter turn clockwise", "90"},
        {180, "A half turn", "180"},
        {270, "A quarter turn counter-clockwise", "270"},
        {0, nullptr, nullptr},
    };
    g_once_init_leave(&type, g_enum_register_static("GstZolRotation", values));
  }
  return type;
}

// Same one-time registration as the model enum; 0 is the default and is copied into the settings
// in start.
GType layout_type() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {
        {0, "Every frame fills the portrait network input", "portrait"},
        {1, "Frames wider than high use a landscape network input", "oriented"},
        {0, nullptr, nullptr},
    };
    g_once_init_leave(&type, g_enum_register_static("GstZolLayout", values));
  }
  return type;
}

}  // namespace

G_DEFINE_ABSTRACT_TYPE(GstZolFilter, gst_zol_filter, GST_TYPE_VIDEO_FILTER)

bool zol_gst_layout_of(GstVideoFormat format, zol_gst::Layout* layout) {
  // Each packed RGB format becomes a channel count and a red-first flag, and the x and A variants
  // map to the same layout. Any other format, such as GRAY8, returns false and leaves *layout
  // unchanged, which set_info uses to refuse the caps.
  switch (format) {
    case GST_VIDEO_FORMAT_BGR: *layout = {3, false}; return true;
    case GST_VIDEO_FORMAT_RGB: *layout = {3, true}; return true;
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_BGRA: *layout = {4, false}; return true;
    case GST_VIDEO_FORMAT_RGBx:
    case GST_VIDEO_FORMAT_RGBA: *layout = {4, true}; return true;
    default: return false;
  }
}

void zol_gst_turn_caps(GstCaps* caps, int rotation) {
  // A half turn or no turn keeps the geometry, so only quarter turns change the caps.
  if (rotation != 90 && rotation != 270) return;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure* s = gst_caps_get_structure(caps, i);
    const GValue* w = gst_structure_get_value(s, "width");
    const GValue* h = gst_structure_get_value(s, "height");
    if (w != nullptr && h != nullptr) {
      // Both values are copied before either is replaced, because taking a new "width" frees the
      // value that w points into. Ranges and lists are copied by type, so 640x480 becomes 480x640
      // and [1,4096] ranges swap as well.
      GValue width = G_VALUE_INIT;
      GValue height = G_VALUE_INIT;
      g_value_init(&width, G_VALUE_TYPE(w));
      g_value_copy(w, &width);
      g_value_init(&height, G_VALUE_TYPE(h));
      g_value_copy(h, &height);
      gst_structure_take_value(s, "width", &height);
      gst_structure_take_value(s, "height", &width);
    }
    gint n = 0;
    gint d = 0;
    // A quarter turn also inverts the pixel shape: 4/3 becomes 3/4. A missing field or a
    // non-positive fraction is left as it is.
    if (gst_structure_get_fraction(s, "pixel-aspect-ratio", &n, &d) && n > 0 && d > 0) {
      gst_structure_set(s, "pixel-aspect-ratio", GST_TYPE_FRACTION, d, n, nullptr);
    }
  }
}

static void gst_zol_filter_init(GstZolFilter* self) {
  // The segmenter lives as long as the object and is deleted in finalize; start and stop only open
  // and close it.
  self->segmenter = new zol_gst::Segmenter();
  self->model = 0;
  self->rotation = 0;
  self->layout = 0;
  self->threads = 0;
  self->frames = 0;
  self->network_runs = 0;
  // NONE means no latency has been answered yet, so transform posts no latency message until a
  // query has stored a value here.
  self->reported_latency = GST_CLOCK_TIME_NONE;
  self->worst_processing = 0;
}

static void gst_zol_filter_finalize(GObject* object) {
  GstZolFilter* self = GST_ZOL_FILTER(object);
  // The pointer is cleared after delete so that a second finalize pass cannot free it twice.
  delete self->segmenter;
  self->segmenter = nullptr;
  G_OBJECT_CLASS(gst_zol_filter_parent_class)->finalize(object);
}

static void gst_zol_filter_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstZolFilter* self = GST_ZOL_FILTER(object);
  // The object lock guards these fields, because transform_caps and start read them under the same
  // lock from other threads.
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_MODEL: self->model = g_value_get_enum(value); break;
    case PROP_ROTATION: self->rotation = g_value_get_enum(value); break;
    case PROP_LAYOUT: self->layout = g_value_get_enum(value); break;
    case PROP_THREADS: self->threads = g_value_get_uint(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void gst_zol_filter_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstZolFilter* self = GST_ZOL_FILTER(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_MODEL: g_value_set_enum(value, self->model); break;
    case PROP_ROTATION: g_value_set_enum(value, self->rotation); break;
    case PROP_LAYOUT: g_value_set_enum(value, self->layout); break;
    case PROP_THREADS: g_value_set_uint(value, self->threads); break;
    // The counters are only read here; set_property has no case for them, and they are written
    // only in start and transform.
    case PROP_FRAMES: g_value_set_uint64(value, self->frames); break;
    case PROP_NETWORK_RUNS: g_value_set_uint64(value, self->network_runs); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
}

static gboolean gst_zol_filter_start(GstBaseTransform* trans) {
  GstZolFilter* self = GST_ZOL_FILTER(trans);
  GstZolFilterClass* klass = GST_ZOL_FILTER_GET_CLASS(self);
  zol_gst::Settings settings;
  // All settings are copied in one locked step, so the segmenter never sees a mix of old and new
  // values. The counters are reset so "frames" counts from this start.
  GST_OBJECT_LOCK(self);
  settings.model = self->model;
  settings.rotation = self->rotation;
  settings.layout = self->layout;
  settings.threads = static_cast<int>(self->threads);
  self->frames = 0;
  self->network_runs = 0;
  self->reported_latency = GST_CLOCK_TIME_NONE;
  self->worst_processing = 0;
  GST_OBJECT_UNLOCK(self);
  std::string error;
  if (!self->segmenter->start(settings, &error)) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("%s", error.c_str()),
                      ("zol_create_context(%d) failed; the networks are looked up in ZOL_MODEL_DIR when it is set",
                       settings.model));
    return FALSE;
  }
  // prepare is optional for a subclass. When it fails, the segmenter that has just started is
  // stopped, so a failed start leaves nothing open.
  if (klass->prepare != nullptr && !klass->prepare(self, &error)) {
    self->segmenter->stop();
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("%s", error.c_str()), (nullptr));
    return FALSE;
  }
  return TRUE;
}

static gboolean gst_zol_filter_stop(GstBaseTransform* trans) {
  GstZolFilter* self = GST_ZOL_FILTER(trans);
  GstZolFilterClass* klass = GST_ZOL_FILTER_GET_CLASS(self);
  // This undoes start in reverse order: the subclass's resources are released first, then the
  // segmenter.
  if (klass->unprepare != nullptr) klass->unprepare(self);
  self->segmenter->stop();
  return TRUE;
}

static gboolean gst_zol_filter_set_info(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in_info, GstCaps*,
                                        GstVideoInfo* out_info) {
  zol_gst::Layout layout;
  // Only the input format is checked; the output format has already been fixed by the subclass's
  // transform_caps and is only logged.
  if (!zol_gst_layout_of(GST_VIDEO_INFO_FORMAT(in_info), &layout)) {
    GST_ERROR_OBJECT(filter, "unsupported input format %s", GST_VIDEO_INFO_NAME(in_info));
    return FALSE;
  }
  GST_DEBUG_OBJECT(filter, "%dx%d %s -> %dx%d %s", GST_VIDEO_INFO_WIDTH(in_info), GST_VIDEO_INFO_HEIGHT(in_info),
                   GST_VIDEO_INFO_NAME(in_info), GST_VIDEO_INFO_WIDTH(out_info), GST_VIDEO_INFO_HEIGHT(out_info),
                   GST_VIDEO_INFO_NAME(out_info));
  return TRUE;
}

// Records what the buffer's mask was: fresh from the network or reused.
static void mark_freshness(GstBuffer* buffer, const zol_gst::Segmenter& segmenter) {
  // A meta already on the buffer is updated rather than duplicated. If none can be added, the
  // buffer goes out unmarked instead of failing the frame.
  GstCustomMeta* meta = gst_buffer_get_custom_meta(buffer, ZOL_GST_MASK_META_NAME);
  if (meta == nullptr) meta = gst_buffer_add_custom_meta(buffer, ZOL_GST_MASK_META_NAME);
  if (meta == nullptr) return;
  gst_structure_set(gst_custom_meta_get_structure(meta), "fresh", G_TYPE_BOOLEAN, segmenter.fresh() ? TRUE : FALSE,
                    "frames-since-run", G_TYPE_INT, segmenter.frames_since_run(), "network-ms", G_TYPE_DOUBLE,
                    segmenter.network_ms(), nullptr);
}

static GstFlowReturn gst_zol_filter_transform(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer* outbuf) {
  GstZolFilter* self = GST_ZOL_FILTER(trans);
  GstVideoFilter* filter = GST_VIDEO_FILTER(trans);
  GstZolFilterClass* klass = GST_ZOL_FILTER_GET_CLASS(self);
  // This happens when buffers arrive before set_info has succeeded; mapping with an empty in_info
  // would be meaningless.
  if (!filter->negotiated) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr), ("a buffer arrived before the caps"));
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstVideoFrame in;
  GstVideoFrame out;
  if (!gst_video_frame_map(&in, &filter->in_info, inbuf, GST_MAP_READ)) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("An input buffer could not be mapped."),
                      ("a buffer of %" G_GSIZE_FORMAT " bytes for %dx%d %s", gst_buffer_get_size(inbuf),
                       GST_VIDEO_INFO_WIDTH(&filter->in_info), GST_VIDEO_INFO_HEIGHT(&filter->in_info),
                       GST_VIDEO_INFO_NAME(&filter->in_info)));
    return GST_FLOW_ERROR;
  }
  // The input frame is already mapped, so it is unmapped before returning the error.
  if (!gst_video_frame_map(&out, &filter->out_info, outbuf, GST_MAP_WRITE)) {
    gst_video_frame_unmap(&in);
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("An output buffer could not be mapped."),
                      ("a buffer of %" G_GSIZE_FORMAT " bytes", gst_buffer_get_size(outbuf)));
    return GST_FLOW_ERROR;
  }
  // The clock starts after mapping, so the measured time covers feeding the segmenter and
  // rendering, but not the mapping.
  const gint64 started = g_get_monotonic_time();
  zol_gst::FrameView view;
  view.data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, 0));
  view.width = GST_VIDEO_FRAME_WIDTH(&in);
  view.height = GST_VIDEO_FRAME_HEIGHT(&in);
  view.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&in, 0);
  // The return value is ignored because set_info has already refused every format this function
  // does not know.
  zol_gst_layout_of(GST_VIDEO_FRAME_FORMAT(&in), &view.layout);
  std::string error;
  GstFlowReturn result = GST_FLOW_OK;
  if (!self->segmenter->feed(view, &error)) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s", error.c_str()), (nullptr));
    result = GST_FLOW_ERROR;
  } else {
    // render runs only after a successful feed, while both frames are still mapped, so it can read
    // the segmenter's new mask and the input pixels together.
    result = klass->render(self, &in, &out);
  }
  gst_video_frame_unmap(&out);
  gst_video_frame_unmap(&in);
  // On failure the frame is neither marked nor counted, and the error has already been posted by
  // feed or render.
  if (result != GST_FLOW_OK) return result;

  mark_freshness(outbuf, *self->segmenter);
  // The monotonic clock counts microseconds, so 12500 µs becomes 12,500,000 ns, which is 12.5 ms.
  const GstClockTime took = static_cast<GstClockTime>(g_get_monotonic_time() - started) * GST_USECOND;
  bool grew = false;
  GST_OBJECT_LOCK(self);
  ++self->frames;
  // A frame counts as a network run only when the segmenter reports its mask as fresh; the others
  // reused an earlier mask.
  if (self->segmenter->fresh()) ++self->network_runs;
  if (took > self->worst_processing) self->worst_processing = took;
  // Tell the pipeline when the latency it was given is too small.
  grew = GST_CLOCK_TIME_IS_VALID(self->reported_latency) && self->worst_processing > self->reported_latency;
  // Clearing the value means one message is posted per answered query. For example, if 33 ms was
  // reported and a frame takes 40 ms, the message is posted once, and the next query then answers
  // with 40 ms.
  if (grew) self->reported_latency = GST_CLOCK_TIME_NONE;
  GST_OBJECT_UNLOCK(self);
  // The message is posted after the lock is released, because handling the message can lead to a
  // new latency query, which takes the same lock in own_latency.
  if (grew) gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
  return GST_FLOW_OK;
}

static GstFlowReturn gst_zol_filter_transform_frame(GstVideoFilter* filter, GstVideoFrame*, GstVideoFrame*) {
  // transform replaces the video filter's transform, so this is never reached through it; if it is
  // reached some other way, it is reported as an error.
  GST_ELEMENT_ERROR(filter, CORE, NOT_IMPLEMENTED, (nullptr), ("frames are transformed by transform()"));
  return GST_FLOW_ERROR;
}

// Metas about the picture (sizes, regions, formats) do not survive a turn,
// a new format or a mask; only metas without tags are copied.
static gboolean gst_zol_filter_transform_meta(GstBaseTransform*, GstBuffer*, GstMeta* meta, GstBuffer*) {
  // A meta API with no tags, or with an empty tag array, is copied to the output; any tag at all
  // drops the meta.
  const gchar* const* tags = gst_meta_api_type_get_tags(meta->info->api);
  return tags == nullptr || tags[0] == nullptr;
}

// The latency this element adds: the worst processing time seen, or one
// frame before the first one.
static GstClockTime own_latency(GstZolFilter* self) {
  GstVideoFilter* filter = GST_VIDEO_FILTER(self);
  GstClockTime guess = kDefaultFrameDuration;
  // With 25/1 fps the guess is 40 ms. A framerate of 0 (variable) keeps the 1/30 s default, about
  // 33.3 ms.
  if (filter->negotiated && GST_VIDEO_INFO_FPS_N(&filter->in_info) > 0) {
    guess = gst_util_uint64_scale_int(GST_SECOND, GST_VIDEO_INFO_FPS_D(&filter->in_info),
                                      GST_VIDEO_INFO_FPS_N(&filter->in_info));
  }
  GST_OBJECT_LOCK(self);
  // After the first processed frame, the worst time replaces the guess even when it is smaller
  // than one frame. The value is stored so that transform can tell when it has been exceeded.
  const GstClockTime latency = self->frames > 0 ? self->worst_processing : guess;
  self->reported_latency = latency;
  GST_OBJECT_UNLOCK(self);
  return latency;
}

static gboolean gst_zol_filter_query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* query) {
  GstZolFilter* self = GST_ZOL_FILTER(trans);
  if (direction == GST_PAD_SRC && GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    // Upstream answers first through the parent class, and this element's time is then added to
    // that answer.
    if (!GST_BASE_TRANSFORM_CLASS(gst_zol_filter_parent_class)->query(trans, direction, query)) return FALSE;
    gboolean live = FALSE;
    GstClockTime min = 0;
    GstClockTime max = GST_CLOCK_TIME_NONE;
    gst_query_parse_latency(query, &live, &min, &max);
    const GstClockTime ours = own_latency(self);
    GST_DEBUG_OBJECT(self, "adding %" GST_TIME_FORMAT " of processing to the latency", GST_TIME_ARGS(ours));
    min += ours;
    // An unbounded maximum (NONE) stays unbounded; only a valid maximum grows.
    if (GST_CLOCK_TIME_IS_VALID(max)) max += ours;
    gst_query_set_latency(query, live, min, max);
    return TRUE;
  }
  return GST_BASE_TRANSFORM_CLASS(gst_zol_filter_parent_class)->query(trans, direction, query);
}

static void gst_zol_filter_class_init(GstZolFilterClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  GstVideoFilterClass* filter_class = GST_VIDEO_FILTER_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(zol_filter_debug, "zol", 0, "zol person segmentation");

  object_class->set_property = gst_zol_filter_set_property;
  object_class->get_property = gst_zol_filter_get_property;
  object_class->finalize = gst_zol_filter_finalize;

  // GST_PARAM_MUTABLE_READY allows these to change only in the NULL and READY states, so the
  // settings that start copies stay in force while frames flow.
  const auto ready = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  const auto read_only = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object_class, PROP_MODEL,
      g_param_spec_enum("model", "Model", "The segmentation network", model_type(), 0, ready));
  g_object_class_install_property(
      object_class, PROP_ROTATION,
      g_param_spec_enum("rotation", "Rotation",
                        "Turn each frame clockwise before segmentation; the output has the turned geometry",
                        rotation_type(), 0, ready));
  g_object_class_install_property(
      object_class, PROP_LAYOUT,
      g_param_spec_enum("layout", "Layout",
                        "How frames fill the network input: portrait (stretched) or oriented (landscape frames "
                        "use the landscape network)",
                        layout_type(), 0, ready));
  // 0 to 256 threads, with 0 as the default; the value is passed as an int in start.
  g_object_class_install_property(
      object_class, PROP_THREADS,
      g_param_spec_uint("threads", "Threads",
                        "Threads of the network: 0 automatic (ZOL_NUM_THREADS when set), 1 the streaming thread "
                        "alone, n a pool of n",
                        0, 256, 0, ready));
  g_object_class_install_property(
      object_class, PROP_FRAMES,
      g_param_spec_uint64("frames", "Frames", "Frames processed since the element started", 0, G_MAXUINT64, 0,
                          read_only));
  g_object_class_install_property(
      object_class, PROP_NETWORK_RUNS,
      g_param_spec_uint64("network-runs", "Network runs",
                          "Frames whose mask came from a new network run (the others reused the last mask)", 0,
                          G_MAXUINT64, 0, read_only));

  trans_class->start = gst_zol_filter_start;
  trans_class->stop = gst_zol_filter_stop;
  trans_class->transform = gst_zol_filter_transform;
  trans_class->query = gst_zol_filter_query;
  trans_class->transform_meta = gst_zol_filter_transform_meta;
  // The output is always written into a separate buffer, so equal caps must not turn the element
  // into passthrough.
  trans_class->passthrough_on_same_caps = FALSE;
  filter_class->set_info = gst_zol_filter_set_info;
  // The mapping happens in transform, where a failure is an error; the
  // video filter needs a frame function to know the element is not
  // in-place.
  filter_class->transform_frame = gst_zol_filter_transform_frame;

  // Marks the enums and the abstract base as plugin API so documentation tools list them even
  // though no element factory exposes them directly.
  gst_type_mark_as_plugin_api(model_type(), static_cast<GstPluginAPIFlags>(0));
  gst_type_mark_as_plugin_api(rotation_type(), static_cast<GstPluginAPIFlags>(0));
  gst_type_mark_as_plugin_api(layout_type(), static_cast<GstPluginAPIFlags>(0));
  gst_type_mark_as_plugin_api(GST_TYPE_ZOL_FILTER, static_cast<GstPluginAPIFlags>(0));
}
