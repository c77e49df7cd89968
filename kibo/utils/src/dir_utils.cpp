#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "kibo/utils/output_layout.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

bool Refuse(const std::string& shown, const std::string& why) {
    std::cerr << "[kibo_utils] Refused directory " << shown << ": " << why << std::endl;
    return false;
}

// Makes the directory name below at with mode 0700: mkdir's mode is only narrowed by
// the umask, so the directory is never open to others, and fchmod gives it the mode
// exactly. A name that exists once mkdir returns (another thread or run made it first)
// is no failure here; the caller checks what it is. 0, or the errno of the failure.
int MakeDirectoryAt(int at, const char* name) {
    if (::mkdirat(at, name, layout::kDirMode) != 0) {
        return errno == EEXIST ? 0 : errno;
    }
    tix::base::UniqueFd made(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.Valid() || ::fchmod(made.Get(), layout::kDirMode) != 0) {
        return errno;
    }
    return 0;
}

// What is wrong with the name that exists below at, as a directory to write into;
// empty when it is one. A symbolic link is followed only when follow says so.
std::string NotADirectory(int at, const char* name, bool follow) {
    struct stat st {};
    if (::fstatat(at, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return "";
    }
    return S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a directory";
}

bool FailedToCreate(const std::string& dir, const std::string& why) {
    std::cerr << "[kibo_utils] Failed to create directory : " << dir << ", error code:" << why << std::endl;
    return false;
}

}  // namespace

bool Utils::CreateDirectory(const std::string& path) {
    if (path.empty()) {
        std::cerr << "[kibo_utils] Illegal path, failed to create directory." << std::endl;
        return false;
    }
    std::string dir = path;
    if (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    // One name at a time from the first, so that a name made meanwhile by another thread
    // (collectors of one family run in parallel) is taken as it is.
    std::size_t end = dir.find_first_not_of('/');
    while (end != std::string::npos) {
        end = dir.find('/', end);
        const std::string prefix = dir.substr(0, end);
        const bool last = end == std::string::npos || dir.find_first_not_of('/', end) == std::string::npos;
        const int error = MakeDirectoryAt(AT_FDCWD, prefix.c_str());
        if (error != 0) {
            return FailedToCreate(dir, std::strerror(error));
        }
        // The parents may be links of the system (a mount point); the directory itself not.
        const std::string wrong = NotADirectory(AT_FDCWD, prefix.c_str(), !last);
        if (!wrong.empty()) {
            return FailedToCreate(dir, wrong);
        }
        if (last) {
            break;
        }
        end = dir.find_first_not_of('/', end);
    }
    return true;
}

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
        const int made = MakeDirectoryAt(at.Get(), name.c_str());
        if (made != 0) {
            return Refuse(shown, std::string("cannot be created: ") + std::strerror(made));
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
