/*
 * Exports the library's version number and version string under unmangled C names.
 */
#include "zol/version.h"

extern "C" {
const double ZOLVersionNumber = 1.0;
const unsigned char ZOLVersionString[] = "@(#)PROGRAM:zol  PROJECT:zol-1.0\n";
}
