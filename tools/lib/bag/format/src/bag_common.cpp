#include "tix/tixbag/detail/bag_common.h"

#include <limits.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {
namespace bagcommon {

namespace {
std::atomic<std::int64_t> g_freeSpaceOverride{-1};
}

bool CheckPathForSecurity(const std::string& path) {
    static const char kBad[] = "|;&$<>\\'~\"{}()*?!`\n";
    return path.find_first_of(kBad, 0, sizeof(kBad) - 1) == std::string::npos;
}

std::string GetFolderPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string GetFileName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string GetCanonicalPath(const std::string& path) {
    if (path.empty()) {
        return "";
    }
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf) != nullptr) {
        return buf;
    }
    // Not there yet: resolve the folder and keep the name.
    std::string folder = GetFolderPath(path);
    const std::string name = GetFileName(path);
    if (folder.empty()) {
        folder = ".";
    }
    if (name.empty() || name == "." || name == ".." || realpath(folder.c_str(), buf) == nullptr) {
        return "";
    }
    std::string out = buf;
    if (out.back() != '/') {
        out += '/';
    }
    return out + name;
}

std::int64_t FreeSpace(const std::string& path) {
    const std::int64_t forced = g_freeSpaceOverride.load();
    if (forced >= 0) {
        return forced;
    }
    struct statvfs st;
    if (statvfs(path.c_str(), &st) != 0) {
        std::string folder = GetFolderPath(path);
        if (folder.empty()) {
            folder = ".";
        }
        if (statvfs(folder.c_str(), &st) != 0) {
            return -1;
        }
    }
    const unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bsize) * st.f_bavail;
    return bytes > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

bool CheckFreeSpace(const std::string& path, std::uint64_t bytes) {
    const std::int64_t free = FreeSpace(path);
    if (free < 0) {
        TixLog::Error() << "Failed to query free space[path=" << path << "]";
        return false;
    }
    return static_cast<std::uint64_t>(free) >= bytes;
}

void SetFreeSpaceForTest(std::int64_t bytes) { g_freeSpaceOverride = bytes; }

std::string GetUuid() {
    static std::mutex mutex;
    static std::uint64_t counter = 0;
    std::lock_guard<std::mutex> lock(mutex);
    return std::to_string(++counter);
}

}  // namespace bagcommon
}  // namespace tixbag
}  // namespace tix
