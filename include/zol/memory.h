#ifndef ZOL_MEMORY_H
#define ZOL_MEMORY_H

#include "zol/export.h"

// 32-byte aligned heap blocks. The requested size and the underlying
// system block are kept in a hidden header just before the returned
// address; release such a block only with zol_free.
extern "C" {
// Returns a block of size bytes, uninitialised. Refuses a size below 1 or
// memory that runs out: returns null. Writes nothing else.
ZOL_EXPORT void* zol_malloc(int size);
// Returns a block of count x size bytes, all 0. Refuses a count or size
// below 1, a total beyond INT_MAX, or memory that runs out: returns null.
// Writes the block's bytes.
ZOL_EXPORT void* zol_calloc(int count, int size);
// Releases a block from these functions. Returns nothing. Refuses null
// (ignored). Writes nothing.
ZOL_EXPORT void zol_free(void* p);
// Returns a block of at least size bytes holding p's bytes: p itself when
// it is already that large (blocks never shrink), else a new block with p
// freed; for a null p, as zol_malloc. Refuses memory that runs out:
// returns null, p still valid and the caller's. Writes the new block.
ZOL_EXPORT void* zol_realloc(void* p, int size);
}

#endif
