#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "kibo/utils/utils.h"

namespace kibo {

namespace {

bool Refuse(const std::string& shown, const std::string& why) {
    std::cerr << "[kibo_utils] Refused directory " << shown << ": " << why << std::endl;
    return false;
}

}  // namespace

bool Utils::CreateOwnDirectory(const std::string& root, const std::string& relative,
                               tix::base::UniqueFd& fd) {
    tix::base::UniqueFd at(::open(root.empty() ? "/" : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.Valid()) {
        return Refuse(root, std::strerror(errno));
    }
    return CreateOwnDirectoryAt(at.Get(), root, relative, fd);
}

bool Utils::CreateOwnDirectoryAt(int dirFd, const std::string& shownDir, const std::string& relative,
                                 tix::base::UniqueFd& fd) {
    tix::base::UniqueFd at(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (!at.Valid()) {
        return Refuse(shownDir, std::strerror(errno));
    }
    std::string shown = shownDir;
    std::vector<std::string> names;
    Split(relative, "/", names);
    if (names.empty()) {
        return Refuse(shownDir + relative, "no directory named");
    }
    const uid_t self = geteuid();
    for (const std::string& name : names) {
        if (!shown.empty() && shown.back() != '/') {
            shown += '/';
        }
        shown += name;
        if (name == "." || name == "..") {
            return Refuse(shown, "not a plain name");
        }
        if (::mkdirat(at.Get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
            return Refuse(shown, std::string("cannot be created: ") + std::strerror(errno));
        }
        tix::base::UniqueFd next(
            ::openat(at.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) {
            const int error = errno;
            struct stat st {};
            if (::fstatat(at.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                return Refuse(shown, "it is a symbolic link");
            }
            return Refuse(shown, error == ENOTDIR ? "it is not a directory" : std::strerror(error));
        }
        struct stat st {};
        if (::fstat(next.Get(), &st) != 0) {
            return Refuse(shown, std::strerror(errno));
        }
        if (st.st_uid != self && st.st_uid != 0) {
            return Refuse(shown, "it is owned by another user (uid " + std::to_string(st.st_uid) + ")");
        }
        at = std::move(next);
    }
    fd = std::move(at);
    return true;
}

}  // namespace kibo
