/*
 * Writes a file under a temporary name and renames it onto the final name only once it is
 * complete, so a reader never finds a half-written file there. Open creates the temporary file,
 * Write adds to it, and Commit syncs it if asked, closes it and publishes it; Abort and the
 * destructor drop it instead. The device and inode noted by Open tie the temporary name to the
 * file made here and are checked before AtomicFile renames or unlinks it. Failures give a status
 * and leave the reason in errno.
 */
#include "tix/base/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tix/base/eintr.h"
#include "tix/base/io.h"

namespace tix {
namespace base {

namespace {

// Moves `from` to `to`, never over an existing name.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // Only these two errors lead to the fallback; any other, EEXIST among them, is the answer
    // itself and goes to the caller in errno.
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // File systems without RENAME_NOREPLACE: link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return -1;
    }
    (void)::unlink(from.c_str());
    return 0;
}

// Renames a finished temporary file onto its final name as the policy says.
AtomicFileStatus Publish(const std::string& tempPath, const std::string& finalPath, FinalNamePolicy policy) {
    if (policy == FinalNamePolicy::kNoReplace) {
        if (RenameNoReplace(tempPath, finalPath) != 0) {
            return errno == EEXIST ? AtomicFileStatus::kFinalExists : AtomicFileStatus::kRenameFailed;
        }
        return AtomicFileStatus::kOk;
    }
    // rename would replace a symbolic link or a FIFO at the final name without a word, so lstat,
    // which does not follow links, looks first. ENOENT just means that the name is free.
    struct stat st {};
    if (::lstat(finalPath.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = EEXIST;
            return AtomicFileStatus::kFinalNotRegular;
        }
    } else if (errno != ENOENT) {
        return AtomicFileStatus::kRenameFailed;
    }
    if (::rename(tempPath.c_str(), finalPath.c_str()) != 0) {
        return AtomicFileStatus::kRenameFailed;
    }
    return AtomicFileStatus::kOk;
}

}  // namespace

// Publishes a temporary file that was written elsewhere. It is opened again only to check that it
// is a regular file and to sync it: fsync covers the file's data whichever descriptor wrote it. On
// failure the temporary file is not removed here.
AtomicFileStatus PublishFile(const std::string& tempPath, const std::string& finalPath,
                             FinalNamePolicy policy) {
    UniqueFd fd(RetryOnEintr([&] { return ::open(tempPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd) {
        return AtomicFileStatus::kOpenFailed;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return AtomicFileStatus::kOpenFailed;
    }
    if (RetryOnEintr([&] { return ::fsync(fd.Get()); }) != 0) {
        return AtomicFileStatus::kSyncFailed;
    }
    fd.Reset();
    return Publish(tempPath, finalPath, policy);
}

AtomicFile::~AtomicFile() {
    Abort();
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      finalPath_(std::move(other.finalPath_)),
      tempPath_(std::move(other.tempPath_)),
      options_(std::move(other.options_)),
      dev_(other.dev_),
      ino_(other.ino_) {
    // A moved-from string may keep its text; with the name cleared, the destructor of `other`
    // cannot unlink the file that this object now owns.
    other.tempPath_.clear();
    other.finalPath_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        // The file this object was still writing is dropped first, while its name, device and
        // inode are still known.
        Abort();
        fd_ = std::move(other.fd_);
        finalPath_ = std::move(other.finalPath_);
        tempPath_ = std::move(other.tempPath_);
        options_ = std::move(other.options_);
        dev_ = other.dev_;
        ino_ = other.ino_;
        other.tempPath_.clear();
        other.finalPath_.clear();
    }
    return *this;
}

AtomicFileStatus AtomicFile::Open(const std::string& finalPath, const AtomicFileOptions& options) {
    Abort();
    finalPath_ = finalPath;
    options_ = options;
    const std::string temp = finalPath + options.tempSuffix;
    // Without a suffix the temporary name would be the final name itself. With ".part",
    // "out/a.txt" is written as "out/a.txt.part", in the same directory, so the rename stays on
    // one file system.
    if (options.tempSuffix.empty()) {
        errno = EINVAL;
        return AtomicFileStatus::kOpenFailed;
    }
    // Never follows a link planted at the temporary name, never reuses a file.
    const int fd = RetryOnEintr([&] {
        return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    });
    if (fd < 0) {
        return errno == EEXIST ? AtomicFileStatus::kTempExists : AtomicFileStatus::kOpenFailed;
    }
    fd_.Reset(fd);
    tempPath_ = temp;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int saved = errno;
        Abort();
        errno = saved;
        return AtomicFileStatus::kOpenFailed;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return AtomicFileStatus::kOk;
}

bool AtomicFile::Write(const void* data, std::size_t size) {
    if (!fd_.Valid()) {
        errno = EBADF;
        return false;
    }
    return WriteAll(fd_.Get(), data, size);
}

// The name alone proves nothing, as another file may have taken it since Open; device and inode
// must match too. False when no temporary name is held.
bool AtomicFile::TempIsOurs() const {
    struct stat st {};
    return !tempPath_.empty() && ::lstat(tempPath_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_dev == dev_ && st.st_ino == ino_;
}

void AtomicFile::RemoveTemp() {
    const int saved = errno;
    if (TempIsOurs()) {
        (void)::unlink(tempPath_.c_str());
    }
    tempPath_.clear();
    errno = saved;
}

// Common end of a failed or aborted write. errno is put back as it was on entry, so the caller
// sees the first error and not one from the clean-up.
AtomicFileStatus AtomicFile::Fail(AtomicFileStatus status) {
    const int saved = errno;
    fd_.Reset();
    RemoveTemp();
    errno = saved;
    return status;
}

AtomicFileStatus AtomicFile::Commit() {
    if (!fd_.Valid()) {
        errno = EBADF;
        return AtomicFileStatus::kNotOpen;
    }
    if (options_.flush && RetryOnEintr([&] { return ::fsync(fd_.Get()); }) != 0) {
        return Fail(AtomicFileStatus::kSyncFailed);
    }
    // close can report a deferred write error (network file systems).
    const int fd = fd_.Release();
    // Linux gives the descriptor up even when close reports EINTR, so that counts as closed; a
    // second close could hit a number another thread has just been given.
    if (::close(fd) != 0 && errno != EINTR) {
        return Fail(AtomicFileStatus::kWriteFailed);
    }
    // The name moved is the file written here, not one put in its place.
    if (!TempIsOurs()) {
        // Forgotten without unlinking: what stands at that name now is not this object's file.
        tempPath_.clear();
        errno = ENOENT;
        return AtomicFileStatus::kRenameFailed;
    }
    const AtomicFileStatus published = Publish(tempPath_, finalPath_, options_.finalName);
    if (published != AtomicFileStatus::kOk) {
        return Fail(published);
    }
    // With the descriptor released and the name cleared, the Abort in the destructor has nothing
    // left to do.
    tempPath_.clear();
    return AtomicFileStatus::kOk;
}

void AtomicFile::Abort() {
    if (fd_.Valid() || !tempPath_.empty()) {
        (void)Fail(AtomicFileStatus::kOk);
    }
}

// A temporary file that already exists is left alone and reported as kTempExists, so of two
// writers of one path with the same suffix, the later one fails while the first is still at work.
AtomicFileStatus WriteFileAtomically(const std::string& finalPath, const std::string& data,
                                     const AtomicFileOptions& options) {
    AtomicFile file;
    const AtomicFileStatus opened = file.Open(finalPath, options);
    if (opened != AtomicFileStatus::kOk) {
        return opened;
    }
    if (!file.Write(data)) {
        const int saved = errno;
        file.Abort();
        errno = saved;
        return AtomicFileStatus::kWriteFailed;
    }
    return file.Commit();
}

const char* AtomicFileStatusText(AtomicFileStatus status) {
    switch (status) {
        case AtomicFileStatus::kOk:
            return "ok";
        case AtomicFileStatus::kTempExists:
            return "temporary file exists";
        case AtomicFileStatus::kFinalExists:
            return "file exists";
        case AtomicFileStatus::kFinalNotRegular:
            return "file is not a regular file";
        case AtomicFileStatus::kOpenFailed:
            return "open failed";
        case AtomicFileStatus::kWriteFailed:
            return "write failed";
        case AtomicFileStatus::kSyncFailed:
            return "sync failed";
        case AtomicFileStatus::kRenameFailed:
            return "rename failed";
        case AtomicFileStatus::kNotOpen:
            return "not open";
    }
    return "unknown";
}

}  // namespace base
}  // namespace tix
