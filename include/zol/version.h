#ifndef ZOL_VERSION_H
#define ZOL_VERSION_H

#include "zol/export.h"

// The framework's two standard version symbols.
extern "C" ZOL_EXPORT const double ZOLVersionNumber;            // 1.0
extern "C" ZOL_EXPORT const unsigned char ZOLVersionString[];   // "@(#)PROGRAM:zol  PROJECT:zol-1.0\n"

#endif
