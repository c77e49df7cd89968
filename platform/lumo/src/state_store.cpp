/*
 * Keeps the device state in one JSON file that separate processes share. ReadState, WriteState,
 * UpdateState and ResetState each build the path, take an exclusive lock on a neighbouring ".lock"
 * file and hold it until they return. The Unlocked helpers rely on that lock and take none
 * themselves. A missing state file reads as a default DeviceState, so nothing has to create it
 * first.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lumo/device_state.h"
#include "tix/base/atomic_file.h"
#include "tix/base/eintr.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"
#include "tix/platform/sysroot.h"

namespace tix {
namespace lumo {

namespace {

constexpr const char* kStateDir = "/run/lumo";
constexpr const char* kStateName = "/device_state.json";
constexpr const char* kTempSuffix = ".tmp";
// The largest state file read; a longer one is refused, not allocated.
constexpr std::size_t kMaxStateBytes = 64U << 20;

bool Fail(std::string* error, const std::string& what) {
    if (error != nullptr) {
        *error = what;
    }
    return false;
}

// Creates each missing directory from the top down: "/run/lumo" gives "/run", then "/run/lumo",
// where find returns npos and ends the loop. Directories already there count as success.
bool MakeDirs(const std::string& path) {
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) {
            continue;
        }
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

// The exclusive lock of the state, held while the object lives.
class StateLock {
  public:
    explicit StateLock(const std::string& statePath) {
        const std::string dir = statePath.substr(0, statePath.rfind('/'));
        if (!MakeDirs(dir)) {
            return;
        }
        const std::string lockPath = statePath + ".lock";
        // O_CLOEXEC matters here: a flock belongs to the open file, so a descriptor inherited by
        // an executed program would keep the lock alive.
        fd_.Reset(base::RetryOnEintr(
            [&] { return ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); }));
        // Waits until the present holder lets go. If locking fails the descriptor is dropped, so
        // Held() is true only with the lock taken.
        if (fd_.Valid() && base::RetryOnEintr([this] { return ::flock(fd_.Get(), LOCK_EX); }) != 0) {
            fd_.Reset();
        }
    }
    bool Held() const { return fd_.Valid(); }

  private:
    base::UniqueFd fd_;
};

bool ReadUnlocked(const std::string& path, DeviceState& out, std::string* error) {
    base::UniqueFd fd(
        base::RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd.Valid()) {
        if (errno == ENOENT) {
            out = DeviceState();
            return true;
        }
        return Fail(error, "cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Fail(error, path + " is no regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxStateBytes) {
        return Fail(error, path + " is too large");
    }
    std::string text;
    // The length is checked again on the bytes read, as the file may have changed since fstat.
    if (!base::ReadAll(fd.Get(), &text) || text.size() > kMaxStateBytes) {
        return Fail(error, "cannot read " + path);
    }
    return DeviceState::FromJson(text, out, error);
}

bool WriteUnlocked(const std::string& path, const DeviceState& state, std::string* error) {
    // Left behind by a writer that died; we hold the lock, so it is nobody's.
    ::unlink((path + kTempSuffix).c_str());
    base::AtomicFileOptions options;
    options.finalName = base::FinalNamePolicy::kReplace;
    options.tempSuffix = kTempSuffix;
    base::AtomicFileStatus status = base::WriteFileAtomically(path, state.ToJson(), options);
    if (status != base::AtomicFileStatus::kOk) {
        return Fail(error, std::string("cannot write ") + path + ": " + base::AtomicFileStatusText(status));
    }
    return true;
}

}  // namespace

std::string StateFilePath() {
    return platform::SysPath(kStateDir) + kStateName;
}

// Reading takes the exclusive lock as well, so it creates the directories and the lock file when
// they are missing.
bool ReadState(DeviceState& out, std::string* error) {
    const std::string path = StateFilePath();
    StateLock lock(path);
    if (!lock.Held()) {
        return Fail(error, "cannot lock " + path);
    }
    return ReadUnlocked(path, out, error);
}

bool WriteState(const DeviceState& state, std::string* error) {
    const std::string path = StateFilePath();
    StateLock lock(path);
    if (!lock.Held()) {
        return Fail(error, "cannot lock " + path);
    }
    return WriteUnlocked(path, state, error);
}

// Read, change and write happen under one lock; a ReadState followed by a WriteState could
// overwrite another process's change in between. The change function must not call this file's
// locking functions: they open the lock file anew and would wait forever for the lock held here.
bool UpdateState(const std::function<void(DeviceState&)>& change, std::string* error) {
    const std::string path = StateFilePath();
    StateLock lock(path);
    if (!lock.Held()) {
        return Fail(error, "cannot lock " + path);
    }
    DeviceState state;
    if (!ReadUnlocked(path, state, error)) {
        return false;
    }
    change(state);
    return WriteUnlocked(path, state, error);
}

bool ResetState(std::string* error) {
    const std::string path = StateFilePath();
    StateLock lock(path);
    if (!lock.Held()) {
        return Fail(error, "cannot lock " + path);
    }
    // Only the state file goes. The lock file stays, since removing it would let one process lock
    // the old file while another locks a new one.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Fail(error, "cannot remove " + path);
    }
    return true;
}

}  // namespace lumo
}  // namespace tix
