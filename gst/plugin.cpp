// The zol GStreamer plugin: zolmask and zolbokeh.
#include "gst/gstzol.h"

gboolean zol_gst_register_elements(GstPlugin* plugin) {
  static gsize meta_registered = 0;
  // Registers the tagless custom mask meta once per process, however often this function runs.
  if (g_once_init_enter(&meta_registered)) {
    const gchar* tags[] = {nullptr};
    gst_meta_register_custom(ZOL_GST_MASK_META_NAME, tags, nullptr, nullptr, nullptr);
    g_once_init_leave(&meta_registered, 1);
  }
  // Rank none keeps autoplugging from choosing either element; zolbokeh is not registered when
  // zolmask fails.
  return gst_element_register(plugin, "zolmask", GST_RANK_NONE, gst_zol_mask_get_type()) &&
         gst_element_register(plugin, "zolbokeh", GST_RANK_NONE, gst_zol_bokeh_get_type());
}
