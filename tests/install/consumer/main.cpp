// A host program built against the installed package.
#include <zol/zol.h>

#include <cstdio>

int main() {
  unsigned char src[4] = {10, 20, 30, 40};
  unsigned char dst[4] = {};
  int out_width = 0;
  int out_height = 0;
  // A 2 x 2 one-channel picture turned by 90 must start with 30, 10: the left column read bottom
  // up.
  if (zol::zol_rotate_rgbrgb<unsigned char>(src, 2, 2, 1, 90, dst, out_width, out_height) != zol::ZOL_RET_OK) return 1;
  if (dst[0] != 30 || dst[1] != 10) return 2;
  void* p = zol_malloc(64);
  if (p == nullptr) return 3;
  zol_free(p);
  // Destroying a null context is expected to return 1.
  if (zol_destroy_context(nullptr) != 1) return 4;
  std::printf("zol %.1f ok\n", ZOLVersionNumber);
  return 0;
}
