/*
 * Checks names and paths for the bag code and reports the disk space left. The two refusal
 * functions name the first character that is not allowed, and an empty text from them means there
 * is nothing to refuse. Free space comes from the file system unless a test has set a figure.
 */
#include "tix/tixbag/detail/bag_common.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <climits>

#include "tix/base/name_rule.h"
#include "tix/tools/tix_common.h"

namespace tix {
namespace tixbag {
namespace bagcommon {

namespace {
// From 0 up it replaces the real figure, so 0 plays a full disk; any negative value turns the
// override off.
std::atomic<std::int64_t> g_freeSpaceOverride{-1};

bool IsBagNameChar(char c) {
    // A space or a non-ASCII byte is refused. Keep this set in step with the text in
    // BagNameRefusal.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '@' || c == '#' || c == '/';
}
}  // namespace

bool IsBagName(const std::string& name) {
    return !name.empty() && base::FirstRefusedCharacter(name, IsBagNameChar).empty();
}

std::string BagNameRefusal(const std::string& name) {
    const std::string refused = base::FirstRefusedCharacter(name, IsBagNameChar);
    if (refused.empty()) {
        return refused;
    }
    return refused + " is not allowed: a bag file name may hold only a-z, A-Z, 0-9, -, _, ., @, #, /.";
}

std::string PathNameRefusal(const std::string& path) {
    const std::string refused = base::FirstRefusedCharacter(path, TixCommon::IsPathNameChar);
    return refused.empty() ? refused : refused + " is not allowed.";
}

std::string GetCanonicalPath(const std::string& path) {
    if (path.empty() || TixCommon::GetFolderPath(path).empty()) {
        return "";
    }
    return TixCommon::GetCanonicalPath(path);
}

std::int64_t FreeSpace(const std::string& path) {
    const std::int64_t forced = g_freeSpaceOverride.load();
    if (forced >= 0) {
        return forced;
    }
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0) {
        return -1;
    }
    // Multiplied in 128 bits and capped, so a huge volume cannot wrap to a negative result.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bsize) * st.f_bavail;
    return bytes > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

void SetFreeSpaceForTest(std::int64_t bytes) {
    g_freeSpaceOverride = bytes;
}

// A failed mkdir goes unreported, and missing parent folders are not made.
void MakeFolder(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir != nullptr) {
        closedir(dir);
    } else {
        (void)mkdir(path.c_str(), 0777);
    }
}

}  // namespace bagcommon
}  // namespace tixbag
}  // namespace tix
