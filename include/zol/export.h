#ifndef ZOL_EXPORT_H
#define ZOL_EXPORT_H

// The library is built with hidden visibility; only what carries this mark
// is part of the shared library's interface.
#define ZOL_EXPORT __attribute__((visibility("default")))

#endif
