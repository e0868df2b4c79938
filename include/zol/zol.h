#ifndef ZOL_ZOL_H
#define ZOL_ZOL_H

// Everything public of zol.
#include "zol/export.h"
#include "zol/version.h"
#include "zol/memory.h"
#include "zol/kernels.h"
#include "zol/pixel_buffer.h"
#include "zol/pixel_buffer_builders.h"
#include "zol/image.h"
#include "zol/engine.h"
#include "zol/api.h"
#include "zol/alpha_pixels.h"
#include "zol/compose.h"

#endif
