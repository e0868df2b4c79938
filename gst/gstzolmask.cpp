// zolmask: the mask as GRAY8 (0 background, up to 254 person), or the
// frame with the mask as its alpha channel (output=alpha), one output
// buffer per input buffer with the same timestamps.
#include <cstring>
#include <vector>

#include "gst/gstzol.h"

namespace {

// PROP_OUTPUT is 1, since GObject does not accept property id 0.
enum { PROP_0, PROP_OUTPUT };
// The enum values are stored in GstZolMask.output and compared in transform_caps and render.
enum Output { kMask = 0, kAlpha = 1 };

GType output_type() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {
        {kMask, "The mask alone, GRAY8", "mask"},
        {kAlpha, "The frame with the mask as alpha, BGRA or RGBA", "alpha"},
        {0, nullptr, nullptr},
    };
    g_once_init_leave(&type, g_enum_register_static("GstZolMaskOutput", values));
  }
  return type;
}

// The sink accepts the same input formats as the base filter, through ZOL_GST_INPUT_FORMATS.
GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(ZOL_GST_INPUT_FORMATS)));
// GRAY8 is the output when output=mask; BGRA and RGBA are the output when output=alpha.
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ GRAY8, BGRA, RGBA }")));

// The format strings a structure's "format" field allows (all inputs when
// it has none).
std::vector<std::string> formats_of(const GstStructure* s) {
  // A format of any other type, such as an array, yields an empty vector, and transform_caps then
  // drops that structure.
  std::vector<std::string> out;
  const GValue* v = gst_structure_get_value(s, "format");
  if (v == nullptr) return {"BGR", "RGB", "BGRx", "RGBx", "BGRA", "RGBA", "GRAY8"};
  if (G_VALUE_HOLDS_STRING(v)) {
    out.emplace_back(g_value_get_string(v));
  } else if (GST_VALUE_HOLDS_LIST(v)) {
    for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
      const GValue* item = gst_value_list_get_value(v, i);
      if (G_VALUE_HOLDS_STRING(item)) out.emplace_back(g_value_get_string(item));
    }
  }
  return out;
}

void set_formats(GstStructure* s, const std::vector<const char*>& formats) {
  // One format is set as a plain string and several as a list, so a single result stays fixed
  // rather than becoming a one-item list.
  if (formats.size() == 1) {
    gst_structure_set(s, "format", G_TYPE_STRING, formats[0], nullptr);
    return;
  }
  GValue list = G_VALUE_INIT;
  gst_value_list_init(&list, formats.size());
  for (const char* f : formats) {
    GValue item = G_VALUE_INIT;
    g_value_init(&item, G_TYPE_STRING);
    g_value_set_string(&item, f);
    gst_value_list_append_and_take_value(&list, &item);
  }
  gst_structure_take_value(s, "format", &list);
}

// The x and A variants count with their base order, so an alpha output keeps the input's channel
// order.
bool is_blue_first(const std::string& f) { return f == "BGR" || f == "BGRx" || f == "BGRA"; }
bool is_red_first(const std::string& f) { return f == "RGB" || f == "RGBx" || f == "RGBA"; }

}  // namespace

struct GstZolMask {
  GstZolFilter parent;
  // output is read under the object lock, because transform_caps runs on other threads than
  // property changes.
  int output;
};

struct GstZolMaskClass {
  GstZolFilterClass parent_class;
};

G_DEFINE_TYPE(GstZolMask, gst_zol_mask, GST_TYPE_ZOL_FILTER)

static void gst_zol_mask_init(GstZolMask* self) { self->output = kMask; }

static void gst_zol_mask_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstZolMask* self = reinterpret_cast<GstZolMask*>(object);
  if (id != PROP_OUTPUT) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  GST_OBJECT_LOCK(self);
  self->output = g_value_get_enum(value);
  GST_OBJECT_UNLOCK(self);
}

static void gst_zol_mask_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstZolMask* self = reinterpret_cast<GstZolMask*>(object);
  if (id != PROP_OUTPUT) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  GST_OBJECT_LOCK(self);
  g_value_set_enum(value, self->output);
  GST_OBJECT_UNLOCK(self);
}

// Sink caps give the mask (GRAY8) or the alpha format of the same colour
// order; src caps give back the inputs that lead to them. A quarter turn
// swaps the sizes.
static GstCaps* gst_zol_mask_transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps,
                                            GstCaps* filter) {
  GstZolMask* self = reinterpret_cast<GstZolMask*>(trans);
  // output and the parent's rotation are read in one locked step, so both describe the same
  // configuration.
  GST_OBJECT_LOCK(self);
  const int output = self->output;
  const int rotation = self->parent.rotation;
  GST_OBJECT_UNLOCK(self);

  GstCaps* result = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* from = gst_caps_get_structure(caps, i);
    const std::vector<std::string> formats = formats_of(from);
    bool blue = false;
    bool red = false;
    bool gray = false;
    // The flags collect every colour order the structure allows; a list of BGR and RGBA sets both
    // blue and red.
    for (const std::string& f : formats) {
      blue = blue || is_blue_first(f);
      red = red || is_red_first(f);
      gray = gray || f == "GRAY8";
    }
    std::vector<const char*> to;
    // Example: sink BGRx 640x480 with output=alpha and rotation 90 gives BGRA 480x640. In the
    // other direction, GRAY8 with output=mask gives all six input formats.
    if (direction == GST_PAD_SINK) {
      if (output == kMask && (blue || red)) {
        to = {"GRAY8"};
      } else if (output == kAlpha) {
        if (blue) to.push_back("BGRA");
        if (red) to.push_back("RGBA");
      }
    } else if (output == kMask && gray) {
      to = {"BGR", "RGB", "BGRx", "RGBx", "BGRA", "RGBA"};
    } else if (output == kAlpha) {
      if (blue) to.insert(to.end(), {"BGR", "BGRx", "BGRA"});
      if (red) to.insert(to.end(), {"RGB", "RGBx", "RGBA"});
    }
    // A structure with no format that leads anywhere is left out instead of producing caps that
    // have no format.
    if (to.empty()) continue;
    GstStructure* s = gst_structure_copy(from);
    set_formats(s, to);
    // Colour fields from one side would constrain the other, so they are removed whenever GRAY8 is
    // involved.
    if (output == kMask) gst_structure_remove_fields(s, "colorimetry", "chroma-site", nullptr);
    gst_caps_append_structure_full(result, s, gst_caps_features_copy(gst_caps_get_features(caps, i)));
  }
  // The sizes are swapped in both directions, because swapping undoes a quarter turn either way.
  zol_gst_turn_caps(result, rotation);
  if (filter != nullptr) {
    // INTERSECT_FIRST keeps the caller's filter order, so downstream preferences come first.
    GstCaps* both = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(result);
    result = both;
  }
  GST_DEBUG_OBJECT(self, "%" GST_PTR_FORMAT " -> %" GST_PTR_FORMAT, caps, result);
  return result;
}

static GstFlowReturn gst_zol_mask_render(GstZolFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
  GstZolMask* self = reinterpret_cast<GstZolMask*>(filter);
  zol_gst::Segmenter& segmenter = *filter->segmenter;
  // The mask rows are packed width bytes apart, while the output rows use the frame's stride,
  // which may include padding.
  const int width = segmenter.out_width();
  const int height = segmenter.out_height();
  const std::uint8_t* mask = segmenter.mask();
  auto* dst = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(out, 0));
  const int dst_stride = GST_VIDEO_FRAME_PLANE_STRIDE(out, 0);
  if (GST_VIDEO_FRAME_FORMAT(out) == GST_VIDEO_FORMAT_GRAY8) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(dst + static_cast<std::size_t>(y) * dst_stride, mask + static_cast<std::size_t>(y) * width,
                  static_cast<std::size_t>(width));
    }
    return GST_FLOW_OK;
  }
  zol_gst::Layout in_layout;
  zol_gst_layout_of(GST_VIDEO_FRAME_FORMAT(in), &in_layout);
  // After a turn the input pixels do not line up with the output, so the segmenter's turned BGR
  // copy is unpacked in the input's colour order with alpha 255, and the alpha is then replaced by
  // the mask.
  if (segmenter.rotation() != 0) {
    const std::uint8_t* turned = segmenter.turned_bgr();
    if (turned == nullptr) {
      GST_ELEMENT_ERROR(self, STREAM, FAILED, ("The turned frame is missing."), (nullptr));
      return GST_FLOW_ERROR;
    }
    zol_gst::unpack_bgr(turned, width, height, {4, in_layout.red_first}, 255, dst, dst_stride);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* d = dst + static_cast<std::size_t>(y) * dst_stride;
      const std::uint8_t* m = mask + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) d[4 * x + 3] = m[x];
    }
    return GST_FLOW_OK;
  }
  // Same colour order in and out: the three colour bytes are copied.
  const auto* src = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(in, 0));
  const int src_stride = GST_VIDEO_FRAME_PLANE_STRIDE(in, 0);
  // c is 3 or 4 depending on the input, while the output always advances 4 bytes: an RGB input
  // steps s by 3 and d by 4.
  const int c = in_layout.channels;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* s = src + static_cast<std::size_t>(y) * src_stride;
    std::uint8_t* d = dst + static_cast<std::size_t>(y) * dst_stride;
    const std::uint8_t* m = mask + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x, s += c, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = m[x];
    }
  }
  return GST_FLOW_OK;
}

// Only output and the caps rule are added here; start, transform, latency and the other properties
// come from GstZolFilter.
static void gst_zol_mask_class_init(GstZolMaskClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  GstZolFilterClass* zol_class = reinterpret_cast<GstZolFilterClass*>(klass);

  object_class->set_property = gst_zol_mask_set_property;
  object_class->get_property = gst_zol_mask_get_property;
  g_object_class_install_property(
      object_class, PROP_OUTPUT,
      g_param_spec_enum("output", "Output",
                        "The mask alone (GRAY8) or the frame with the mask as alpha (BGRA or RGBA, for compositor)",
                        output_type(), kMask,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "zol person mask", "Filter/Analyzer/Video",
      "Person-versus-background mask of each frame (0 background, up to 254 person), or the frame with the mask "
      "as alpha",
      "zol");
  trans_class->transform_caps = gst_zol_mask_transform_caps;
  // The base transform calls render once per buffer, after feeding the segmenter.
  zol_class->render = gst_zol_mask_render;
  gst_type_mark_as_plugin_api(output_type(), static_cast<GstPluginAPIFlags>(0));
}
