#ifndef ZOL_TOOLS_CAMERA_H
#define ZOL_TOOLS_CAMERA_H

namespace zol_tool {

// `zol camera [options]`: argv[0] is "camera". Builds and runs a live
// GStreamer pipeline (camera or file in, window, v4l2loopback device,
// PipeWire camera node or file out) through zolbokeh; returns the exit
// status.
int run_camera(int argc, char** argv);

}  // namespace zol_tool

#endif
