#ifndef ZOL_GST_GSTZOL_H
#define ZOL_GST_GSTZOL_H

// The zol GStreamer elements: zolmask (the mask, or the frame with the mask
// as alpha) and zolbokeh (the frame with its background blurred or
// replaced). Both derive from the abstract GstZolFilter, which owns the
// segmentation context, the shared properties, the per-buffer report and
// the latency answer.

#include <string>

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include "gst/segmenter.h"

G_BEGIN_DECLS

// Name of the custom meta on every output buffer: a structure with
// "fresh" (boolean: the network ran for this buffer's mask),
// "frames-since-run" (int) and "network-ms" (double, the last run's
// duration). Read it with gst_buffer_get_custom_meta().
#define ZOL_GST_MASK_META_NAME "ZolMaskMeta"

typedef struct _GstZolFilter GstZolFilter;
typedef struct _GstZolFilterClass GstZolFilterClass;

struct _GstZolFilter {
  GstVideoFilter parent;
  zol_gst::Segmenter* segmenter;
  // Properties and counters, under the object lock.
  int model;
  int rotation;
  int layout;
  guint threads;
  guint64 frames;
  guint64 network_runs;
  // Latency: what was last reported and the worst processing time seen.
  GstClockTime reported_latency;
  GstClockTime worst_processing;
};

struct _GstZolFilterClass {
  GstVideoFilterClass parent_class;
  // Called at READY->PAUSED after the context exists; false with a reason.
  gboolean (*prepare)(GstZolFilter* filter, std::string* error);
  void (*unprepare)(GstZolFilter* filter);
  // Writes the output frame once the segmenter holds the mask of `in`.
  GstFlowReturn (*render)(GstZolFilter* filter, GstVideoFrame* in, GstVideoFrame* out);
};

GType gst_zol_filter_get_type(void);
GType gst_zol_mask_get_type(void);
GType gst_zol_bokeh_get_type(void);

#define GST_TYPE_ZOL_FILTER (gst_zol_filter_get_type())
#define GST_ZOL_FILTER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_ZOL_FILTER, GstZolFilter))
#define GST_ZOL_FILTER_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), GST_TYPE_ZOL_FILTER, GstZolFilterClass))

// Registers zolmask, zolbokeh and the meta with a plugin.
gboolean zol_gst_register_elements(GstPlugin* plugin);

G_END_DECLS

// The packed layout of one of the six input formats; false for another.
bool zol_gst_layout_of(GstVideoFormat format, zol_gst::Layout* layout);

// Swaps "width" and "height" (and the pixel aspect ratio) of every
// structure when the rotation is a quarter turn.
void zol_gst_turn_caps(GstCaps* caps, int rotation);

#define ZOL_GST_INPUT_FORMATS "{ BGR, RGB, BGRx, RGBx, BGRA, RGBA }"

#endif
