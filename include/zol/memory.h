#ifndef ZOL_MEMORY_H
#define ZOL_MEMORY_H

#include "zol/export.h"

// 32-byte aligned heap blocks. The requested size and the underlying
// system block are kept in a hidden header just before the returned
// address; release such a block only with zol_free.
extern "C" {
ZOL_EXPORT void* zol_malloc(int size);
ZOL_EXPORT void* zol_calloc(int count, int size);
ZOL_EXPORT void zol_free(void* p);
ZOL_EXPORT void* zol_realloc(void* p, int size);
}

#endif
