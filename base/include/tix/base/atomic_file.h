#ifndef TIX_BASE_ATOMIC_FILE_H
#define TIX_BASE_ATOMIC_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "tix/base/unique_fd.h"

namespace tix {
namespace base {

// What happens when the final name already exists at commit time.
enum class FinalNamePolicy {
    kNoReplace,  // refused (renameat2 RENAME_NOREPLACE, or link+unlink where unsupported)
    kReplace,    // replaced, unless the final name is a symbolic link or not a regular file
};

struct AtomicFileOptions {
    mode_t mode{0600};
    FinalNamePolicy finalName{FinalNamePolicy::kNoReplace};
    // The temporary file is the final path followed by this suffix.
    std::string tempSuffix{".active"};
    // Commit flushes the file (fsync) before the rename. Without, the rename still shows
    // the whole file or the old one to every reader; only a crash of the machine before
    // the system wrote it back could leave it short.
    bool flush{true};
};

enum class AtomicFileStatus {
    kOk,
    kTempExists,       // the temporary name exists (O_EXCL)
    kFinalExists,      // kNoReplace and the final name exists
    kFinalNotRegular,  // the final name is a link, a directory, a FIFO, ...
    kOpenFailed,
    kWriteFailed,
    kSyncFailed,
    kRenameFailed,
    kNotOpen,
};

// A file written under a temporary name (O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC),
// fsync'd and renamed to its final name by Commit. Ending without Commit, or a
// failed Commit, removes the temporary file only while it is still the one this
// object created (same device and inode). errno is kept from the failing call.
class AtomicFile {
  public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    [[nodiscard]] AtomicFileStatus Open(const std::string& finalPath, const AtomicFileOptions& options = {});
    bool IsOpen() const { return fd_.Valid(); }
    int Fd() const { return fd_.Get(); }
    const std::string& FinalPath() const { return finalPath_; }
    const std::string& TempPath() const { return tempPath_; }

    [[nodiscard]] bool Write(const void* data, std::size_t size);
    [[nodiscard]] bool Write(const std::string& data) { return Write(data.data(), data.size()); }
    // fsync (when options.flush), close, rename onto the final name as the policy says.
    [[nodiscard]] AtomicFileStatus Commit();
    // Closes and removes the temporary file (if still ours).
    void Abort();

  private:
    bool TempIsOurs() const;
    void RemoveTemp();
    AtomicFileStatus Fail(AtomicFileStatus status);

    UniqueFd fd_;
    std::string finalPath_;
    std::string tempPath_;
    AtomicFileOptions options_;
    dev_t dev_{0};
    ino_t ino_{0};
};

// Open + Write + Commit of a whole buffer.
[[nodiscard]] AtomicFileStatus WriteFileAtomically(const std::string& finalPath, const std::string& data,
                                                   const AtomicFileOptions& options = {});

// For a file already written under its temporary name by other means (a
// stream): fsync, then rename onto the final name as the policy says, with the
// rules of Commit. On failure the temporary file stays where it is (the
// caller decides; a recorder keeps it for repair).
[[nodiscard]] AtomicFileStatus PublishFile(const std::string& tempPath, const std::string& finalPath,
                                           FinalNamePolicy policy);

const char* AtomicFileStatusText(AtomicFileStatus status);

}  // namespace base
}  // namespace tix

#endif
