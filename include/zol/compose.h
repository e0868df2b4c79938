#ifndef ZOL_COMPOSE_H
#define ZOL_COMPOSE_H

/* The background effect drawn from a frame and its mask: the person over a
 * blurred background, or over another image. C linkage, usable from C.
 *
 * Layout shared by every function: frame and out are width x height pixels
 * of `channels` bytes, 3 (B, G, R) or 4 (B, G, R and a fourth byte that is
 * copied from frame to out), rows `stride` / `out_stride` bytes apart. The
 * mask is width x height bytes, rows mask_stride apart, 0 background up to
 * 255 person (the entry functions' masks, up to 254, are fine). out may be
 * the frame itself when out_stride equals stride.
 *
 * Each pixel is blended with one rounding rule, per colour byte:
 *   out = (person * m + background * (255 - m) + 127) / 255   (integer division)
 * so a mask of 255 gives the frame's byte and a mask of 0 the background's. */

#include "zol/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of the compose functions. */
#define ZOL_COMPOSE_OK 0
#define ZOL_COMPOSE_ERR_NULL 1     /* a null compositor, frame, mask, background or out */
#define ZOL_COMPOSE_ERR_SIZE 2     /* width or height below 1 */
#define ZOL_COMPOSE_ERR_CHANNELS 3 /* channels other than 3 or 4 */
#define ZOL_COMPOSE_ERR_STRIDE 4   /* a stride smaller than a row */
#define ZOL_COMPOSE_ERR_STRENGTH 5 /* strength outside 0..1, or NaN */
#define ZOL_COMPOSE_ERR_MEMORY 6   /* scratch memory could not be obtained */
#define ZOL_COMPOSE_ERR_OVERLAP 7  /* out overlaps an input other than as the frame itself */

/* Returns a compositor, which holds the scratch memory of the compose
 * functions between calls, or null when memory runs out. One compositor
 * serves one thread at a time. */
ZOL_EXPORT void* zol_compositor_create(void);

/* Frees a compositor from zol_compositor_create; null is ignored. */
ZOL_EXPORT void zol_compositor_destroy(void* compositor);

/* Writes to out the frame's person (the mask as opacity) over a blurred
 * background made from background pixels only, so that no colour of the
 * person spreads into it: the blur of frame x (255 - mask) divided by the
 * blur of (255 - mask), computed at reduced resolution and brought back up.
 * Where no background is near (deep inside the person) the nearest
 * background colour is used; for a mask without any background the plain
 * blur of the frame is.
 * strength 0 writes the frame unchanged; 1 blurs with a radius of about 5 %
 * of the frame's shorter side (a standard deviation of half that); hosts
 * default to 0.5. The result does not depend on the CPU's instruction set.
 * Returns ZOL_COMPOSE_OK, or one of the error codes above without writing
 * out. After the first call for a frame size it allocates nothing. */
ZOL_EXPORT int zol_compose_blur(void* compositor, const unsigned char* frame, int width, int height, int channels,
                                int stride, const unsigned char* mask, int mask_stride, float strength,
                                unsigned char* out, int out_stride);

/* Writes to out the frame's person (the mask as opacity) over `background`,
 * an image of the frame's size and layout (background_stride bytes a row).
 * Returns ZOL_COMPOSE_OK, or one of the error codes above without writing
 * out. Allocates nothing. */
ZOL_EXPORT int zol_compose_replace(void* compositor, const unsigned char* frame, int width, int height,
                                   int channels, int stride, const unsigned char* mask, int mask_stride,
                                   const unsigned char* background, int background_stride, unsigned char* out,
                                   int out_stride);

#ifdef __cplusplus
}
#endif

#endif
