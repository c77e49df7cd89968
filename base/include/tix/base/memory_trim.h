#ifndef TIX_BASE_MEMORY_TRIM_H
#define TIX_BASE_MEMORY_TRIM_H

namespace tix {
namespace base {

// Whether the C library's own allocator serves this process's malloc. Not
// under a sanitizer (address, thread, memory) nor with another allocator put
// in front of it (LD_PRELOAD): glibc's allocator then holds nothing, and its
// arenas would first be set up by a trim, which is not safe from two threads
// at once.
bool GlibcAllocatorServes();

// Gives the freed memory of the C library's allocator back to the system
// (malloc_trim), where that allocator serves the process; else nothing.
void TrimFreedMemory();

}  // namespace base
}  // namespace tix

#endif
