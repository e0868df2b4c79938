// The loadable module that GStreamer finds on its plugin path.
#include "gst/gstzol.h"

#define PACKAGE "zol"

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zol,
                  "Person segmentation: masks and background blur (zolmask, zolbokeh)", zol_gst_register_elements,
                  ZOL_GST_VERSION, "unknown", "zol", "zol")
