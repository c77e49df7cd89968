/*
 * Mounts a tmpfs for the lifetime of an object; failure is kept as text in problem_, so a caller
 * can react to missing rights.
 */
#include "tix/testsupport/tmpfs.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tix {
namespace testsupport {

TmpfsMount::TmpfsMount(const std::string& path, const std::string& options) : path_(path) {
    // An existing directory will do as mount point.
    if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
        problem_ = "cannot make " + path_ + ": " + std::strerror(errno);
    } else if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        problem_ =
            "cannot mount a tmpfs here (needs root and mount rights): " + std::string(std::strerror(errno));
    }
}

TmpfsMount::~TmpfsMount() {
    // MNT_DETACH lets the unmount succeed while files are still open.
    if (Mounted()) {
        (void)::umount2(path_.c_str(), MNT_DETACH);
    }
}

}  // namespace testsupport
}  // namespace tix
