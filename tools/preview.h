#ifndef ZOL_TOOLS_PREVIEW_H
#define ZOL_TOOLS_PREVIEW_H

#include <vector>

namespace zol_tool {

// Renders the background-blur preview: the frame (3 bytes a pixel) laid
// over a blurred copy of itself with the mask as opacity,
// out = (frame x m + blurred x (255 - m) + 127) / 255 per byte.
class BokehRenderer {
 public:
  // The blur radius follows the frame size so that previews of different
  // resolutions look alike.
  static int radius_for(int width, int height);

  void render(const unsigned char* frame, const unsigned char* mask, int width, int height,
              std::vector<unsigned char>& out);

 private:
  std::vector<unsigned char> blurred_;
  std::vector<unsigned char> scratch_;
};

// Three passes of a box blur of the given radius (close to a Gaussian),
// interleaved 3-channel image, edges clamped.
void box_blur3(const unsigned char* src, unsigned char* dst, unsigned char* scratch, int width, int height,
               int radius);

// A grey mask as 3 equal bytes a pixel, for writers that want colour.
void grey_to_bgr(const unsigned char* grey, int width, int height, std::vector<unsigned char>& out);

}  // namespace zol_tool

#endif
