// Finds, opens and closes the data-plane buffer adapter library.

#include "tix/dp/dp_adapter_loader.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {

const char* const kLibraryName = "libtixplat_dpadapter.so";
const char* const kPathVariable = "TIX_DPADAPTER_LIB";

using LoadFn = std::int32_t (*)(DpAdapterOps**);
using ReleaseFn = void (*)();
using KnobsFn = void (*)(const DpAdapterTestKnobs*);
using LiveFn = std::int64_t (*)();

// Plain state with trivial destructors: the release may run from a static
// destructor at exit.
std::mutex gMutex;
// Set and cleared together with gRelease under gMutex. While non-null it holds one dlopen
// reference, which keeps the code behind gRelease mapped.
void* gHandle = nullptr;
ReleaseFn gRelease = nullptr;

// Asks dladdr which file holds a function of this module and cuts off the file name:
// "/opt/lib/a.so" gives "/opt/lib", a name without a slash gives ".".
std::string LoaderDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&tix::dp::AdapterLibraryPath), &info) == 0 ||
        info.dli_fname == nullptr) {
        return ".";
    }
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// RTLD_NOW makes unresolved symbols fail here, not at a later call. RTLD_LOCAL keeps the library's
// names, some equal to the loader's, out of the global symbol scope.
void* Open(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

namespace tix {
namespace dp {

// A non-empty environment variable is used as it stands; unset or empty falls back to the loader's
// own directory.
std::string AdapterLibraryPath() {
    const char* env = std::getenv(kPathVariable);
    if (env != nullptr && *env != '\0') {
        return env;
    }
    return LoaderDirectory() + "/" + kLibraryName;
}

// On success the handle is deliberately not closed: the knobs live in the library's globals, and
// unloading it would lose them.
bool SetAdapterTestKnobs(const DpAdapterTestKnobs* knobs) {
    void* handle = Open(AdapterLibraryPath());
    if (handle == nullptr) {
        return false;
    }
    auto set = reinterpret_cast<KnobsFn>(dlsym(handle, "DpAdapterSetTestKnobs"));
    if (set == nullptr) {
        dlclose(handle);
        return false;
    }
    set(knobs);
    return true;  // the handle stays open
}

// Returns -1 when the library cannot be opened or lacks the symbol, which keeps failure apart from
// a count of 0.
std::int64_t AdapterLiveBuffers() {
    void* handle = Open(AdapterLibraryPath());
    if (handle == nullptr) {
        return -1;
    }
    auto live = reinterpret_cast<LiveFn>(dlsym(handle, "DpAdapterTestLiveBuffers"));
    const std::int64_t n = live != nullptr ? live() : -1;
    dlclose(handle);
    return n;
}

}  // namespace dp
}  // namespace tix

std::int32_t DpAdapterLoadLib(DpAdapterOps** ops) {
    if (ops == nullptr) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    void* handle = Open(tix::dp::AdapterLibraryPath());
    if (handle == nullptr) {
        return -ENOENT;
    }
    // Looked up in the library itself, not in the process (where these
    // names are the loader's).
    auto load = reinterpret_cast<LoadFn>(dlsym(handle, "DpAdapterLoadLib"));
    auto release = reinterpret_cast<ReleaseFn>(dlsym(handle, "DpAdapterReleaseLib"));
    // If the path leads back to this very function, calling it would lock gMutex a second time on
    // the same thread, so that case is refused.
    if (load == nullptr || release == nullptr || load == &DpAdapterLoadLib) {
        dlclose(handle);
        return -ENOENT;
    }
    DpAdapterOps* table = nullptr;
    const std::int32_t ret = load(&table);
    if (ret != 0 || table == nullptr) {
        dlclose(handle);
        return ret != 0 ? ret : -ENOENT;
    }
    // The new handle was opened before the old one is closed, so for the same library the
    // reference count goes from 2 to 1 and the library stays loaded.
    if (gHandle != nullptr) {
        // Loaded before and not released: keep one reference.
        dlclose(gHandle);
    }
    gHandle = handle;
    gRelease = release;
    *ops = table;
    return 0;
}

// One call undoes any number of loads, and a further call does nothing. The library's release
// function has to run before dlclose, which may unmap its code.
void DpAdapterReleaseLib(void) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gHandle == nullptr) {
        return;
    }
    gRelease();
    dlclose(gHandle);
    gHandle = nullptr;
    gRelease = nullptr;
}
