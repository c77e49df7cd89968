/*
 * Holds one process-wide root string, loaded from the environment on first access, and prefixes it
 * to paths. SetSysRootForTest overwrites that same string, so references obtained earlier from
 * SysRoot show the new value.
 */
#include "tix/platform/sysroot.h"

#include <cstdlib>
#include <mutex>

namespace tix {
namespace platform {

namespace {
std::string& RootStorage() {
    static std::string root = [] {
        const char* env = std::getenv("TIX_SYSROOT");
        std::string r = env != nullptr ? env : "";
        // "/fix//" becomes "/fix", so appending "/etc" gives one slash; a lone "/" stays.
        while (r.size() > 1 && r.back() == '/') {
            r.pop_back();
        }
        return r;
    }();
    return root;
}
}  // namespace

const std::string& SysRoot() {
    return RootStorage();
}

std::string SysPath(const std::string& absolutePath) {
    const std::string& root = RootStorage();
    if (root.empty() || root == "/") {
        return absolutePath;
    }
    return root + absolutePath;
}

void SetSysRootForTest(const std::string& root) {
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') {
        r.pop_back();
    }
    RootStorage() = r;
}

}  // namespace platform
}  // namespace tix
