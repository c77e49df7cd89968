#ifndef TIX_BOUNDMEM_SECUREC_H
#define TIX_BOUNDMEM_SECUREC_H

// Bounds-checked memory and scanning functions, C11 Annex K style results:
// 0 (EOK) on success, an errno value on failure.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef EOK
#define EOK 0
#endif

typedef int errno_t;

// Copies count bytes. Fails (and writes nothing) when dest or src is null,
// count > destMax, or the ranges overlap. A copy of zero bytes succeeds.
errno_t memcpy_s(void* dest, size_t destMax, const void* src, size_t count);
// Like memcpy_s, but the ranges may overlap.
errno_t memmove_s(void* dest, size_t destMax, const void* src, size_t count);
// Sets count bytes to c. Fails when dest is null or count > destMax (then the
// whole destMax bytes are cleared when dest is not null).
errno_t memset_s(void* dest, size_t destMax, int c, size_t count);
// Copies a NUL-terminated string; fails when it does not fit.
errno_t strcpy_s(char* dest, size_t destMax, const char* src);
errno_t strncpy_s(char* dest, size_t destMax, const char* src, size_t count);
// sscanf with a buffer size (size_t) after every %s, %c and %[ target.
// Returns the number of assigned fields, or -1 on an input failure before the
// first conversion or on a bad argument.
int sscanf_s(const char* buffer, const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif
