// Writing and reading the scripted state of the simulated buffer pool.
#include "bufpool/pool_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "pool_state.h"
#include "tix/base/atomic_file.h"
#include "tix/base/eintr.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"
#include "tix/platform/sysroot.h"

namespace tix {
namespace bufpool {
namespace {

// Keeps the pool's scripted state as files in one directory under the system root. Each writer
// creates that directory first; whole-file writes replace the old file atomically, while appends
// extend it in place. Records are laid out byte by byte, low byte first, so the image depends on
// neither host byte order nor struct padding.
void Put(std::string& out, std::size_t offset, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFFU);
    }
}

}  // namespace

std::string StateDir() {
    return platform::SysPath("/run/bufpool");
}

bool MakeStateDir() {
    std::error_code ec;
    // An existing directory makes this return false without an error, so success is judged by `ec`
    // alone.
    std::filesystem::create_directories(StateDir(), ec);
    return !ec;
}

// A missing file and a failed read both give false; a symbolic link as the last path component is
// refused.
bool ReadStateFile(const std::string& name, std::string& out) {
    const std::string path = StateDir() + "/" + name;
    base::UniqueFd fd(
        base::RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    return fd.Valid() && base::ReadAll(fd.Get(), &out);
}

bool WriteStateFile(const std::string& name, const std::string& bytes) {
    if (!MakeStateDir()) {
        return false;
    }
    base::AtomicFileOptions options;
    options.finalName = base::FinalNamePolicy::kReplace;
    options.tempSuffix = ".tmp";
    return base::WriteFileAtomically(StateDir() + "/" + name, bytes, options) == base::AtomicFileStatus::kOk;
}

bool AppendStateFile(const std::string& name, const std::string& text) {
    if (!MakeStateDir()) {
        return false;
    }
    const std::string path = StateDir() + "/" + name;
    // O_APPEND puts each write at the current end of the file; the mode counts only when the file
    // is created.
    base::UniqueFd fd(base::RetryOnEintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); }));
    return fd.Valid() && base::WriteAll(fd.Get(), text.data(), text.size());
}

std::string EncodeRecords(const std::vector<TimeoutRecord>& records) {
    // Zero filling matters: Put leaves bytes 28 to 47 of a record alone, and the name gets its
    // terminator from here.
    std::string out(records.size() * kRecordSize, '\0');
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TimeoutRecord& r = records[i];
        const std::size_t base = i * kRecordSize;
        Put(out, base + 0, r.timeStamp, 8);
        Put(out, base + 8, r.mbuf, 8);
        // A negative pid is stored as two's complement: -2 becomes 0xFFFFFFFE, bytes FE FF FF FF.
        Put(out, base + 16, static_cast<std::uint32_t>(r.usePid), 4);
        Put(out, base + 20, static_cast<std::uint32_t>(r.allocPid), 4);
        Put(out, base + 24, r.useTime, 4);
        Put(out, base + 48, r.blkSize, 4);
        Put(out, base + 52, r.totalBlkNum, 4);
        // A longer name is cut so that its last byte of room stays zero.
        const std::size_t n = std::min(r.poolName.size(), kPoolNameRoom - 1);
        std::memcpy(&out[base + kPoolNameOffset], r.poolName.data(), n);
    }
    return out;
}

bool WriteSnapshot(std::uint32_t n, const std::string& bytes) {
    return WriteStateFile("snapshot_" + std::to_string(n), bytes);
}

bool WriteScript(const std::string& text) {
    return WriteStateFile("script", text);
}

// The read result is ignored, so a log that does not exist yet reads as empty text.
std::string ConfigLog() {
    std::string text;
    (void)ReadStateFile("cfg.log", text);
    return text;
}

// Only the counters go back to zero; script, snapshots and log stay.
bool ResetCalls() {
    return WriteStateFile("counters", "cfg 0 info 0\n");
}

void Reset() {
    std::error_code ec;
    // Errors land in `ec` and are dropped; the next write creates the directory again.
    std::filesystem::remove_all(StateDir(), ec);
}

}  // namespace bufpool
}  // namespace tix
