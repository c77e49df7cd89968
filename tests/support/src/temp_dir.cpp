/*
 * Makes uniquely named directories that vanish with their object, and removes or copies whole
 * trees.
 */
#include "tix/testsupport/temp_dir.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tix {
namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    (void)RemoveTree(path_);
}

bool RemoveTree(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    const int saved = errno;
    // FTW_DEPTH visits a directory after its contents, when remove can succeed; FTW_PHYS removes
    // links themselves instead of following them. A failed remove stops the walk.
    const int rc = ::nftw(
        path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
    struct stat st {};
    // A path that never existed counts as gone: the walk fails, but so does lstat.
    const bool gone = rc == 0 || ::lstat(path.c_str(), &st) != 0;
    // Cleanup leaves the caller's errno untouched.
    errno = saved;
    return gone;
}

std::string CopyTree(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return to;
}

}  // namespace testsupport
}  // namespace tix
