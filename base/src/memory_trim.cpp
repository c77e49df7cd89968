#include "tix/base/memory_trim.h"

#include <dlfcn.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tix {
namespace base {

namespace {

constexpr bool kBuiltWithSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// The malloc the program calls is the C library's own: a sanitizer's run-time
// or a preloaded allocator comes first in the lookup and defines its own.
bool LookedUpMallocIsGlibcs() {
#if defined(__GLIBC__)
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (libc == nullptr) {
        return false;
    }
    void* own = dlsym(libc, "malloc");
    void* used = dlsym(RTLD_DEFAULT, "malloc");
    (void)dlclose(libc);
    return own != nullptr && own == used;
#else
    return false;
#endif
}

}  // namespace

bool GlibcAllocatorServes() {
    if (kBuiltWithSanitizer) {
        return false;
    }
    static const bool serves = LookedUpMallocIsGlibcs();
    return serves;
}

void TrimFreedMemory() {
#if defined(__GLIBC__)
    if (GlibcAllocatorServes()) {
        (void)malloc_trim(0);
    }
#endif
}

}  // namespace base
}  // namespace tix
