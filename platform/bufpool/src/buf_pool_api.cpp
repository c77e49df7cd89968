// The two buffer-pool calls on the scripted state.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "bufpool/buf_pool.h"
#include "bufpool/pool_script.h"
#include "pool_state.h"
#include "tix/base/eintr.h"
#include "tix/base/unique_fd.h"

namespace tix {
namespace bufpool {
namespace {

// The calls of every process are counted under one exclusive lock.
class StateLock {
  public:
    // A failure at any step leaves fd_ invalid, so callers must ask Held() before they touch the
    // state.
    StateLock() {
        if (!MakeStateDir()) {
            return;
        }
        const std::string path = StateDir() + "/lock";
        fd_.Reset(base::RetryOnEintr(
            [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); }));
        // An open descriptor without the lock must not pass for a held one, hence the Reset().
        if (fd_.Valid() && base::RetryOnEintr([&] { return ::flock(fd_.Get(), LOCK_EX); }) != 0) {
            fd_.Reset();
        }
    }
    bool Held() const { return fd_.Valid(); }

  private:
    base::UniqueFd fd_;
};

// Calls made so far, which is also the number of the next call of that kind, counting from 0.
struct Counters {
    std::uint64_t cfg{0};
    std::uint64_t info{0};
};

// A file that cannot be read counts as no calls yet. The lock must stay held until WriteCounters
// is done, or two processes could take the same number.
Counters ReadCounters() {
    Counters c;
    std::string text;
    if (ReadStateFile("counters", text)) {
        std::istringstream in(text);
        std::string word;
        while (in >> word) {
            if (word == "cfg") {
                in >> c.cfg;
            } else if (word == "info") {
                in >> c.info;
            }
        }
    }
    return c;
}

bool WriteCounters(const Counters& c) {
    return WriteStateFile("counters",
                          "cfg " + std::to_string(c.cfg) + " info " + std::to_string(c.info) + "\n");
}

// The scripted value of the given kind for call n, if any.
bool Scripted(const std::string& kind, std::uint64_t n, long long& value) {
    // value is left alone when no line fits, so callers preset their default.
    std::string text;
    if (!ReadStateFile("script", text)) {
        return false;
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string k;
        std::uint64_t index = 0;
        long long v = 0;
        // Lines that do not parse are skipped and the first match wins: "info 1 7" gives 7 to the
        // second info call.
        if (words >> k >> index >> v && k == kind && index == n) {
            value = v;
            return true;
        }
    }
    return false;
}

// Builds a little-endian word byte by byte, which needs no alignment: 01 02 00 00 gives 513.
std::uint32_t Word(const std::uint8_t* p, std::size_t offset) {
    return static_cast<std::uint32_t>(p[offset]) | (static_cast<std::uint32_t>(p[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(p[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(p[offset + 3]) << 24);
}

}  // namespace
}  // namespace bufpool
}  // namespace tix

extern "C" int bufPoolCfg(uint32_t /*devId*/, const void* config, uint32_t size) {
    using namespace tix::bufpool;
    // Refused arguments use up no call number, as this check comes before the counting.
    if (config == nullptr || size != BUFPOOL_TIMEOUT_CONFIG_SIZE) {
        return BUFPOOL_ERR_INVALID_PARAM;
    }
    StateLock lock;
    if (!lock.Held()) {
        return BUFPOOL_ERR_STATE;
    }
    Counters c = ReadCounters();
    const std::uint64_t n = c.cfg++;
    // The new count is stored before the script is consulted, so a call scripted to fail still
    // uses up its number.
    if (!WriteCounters(c)) {
        return BUFPOOL_ERR_STATE;
    }
    long long ret = 0;
    (void)Scripted("cfg", n, ret);
    const auto* p = static_cast<const std::uint8_t*>(config);
    std::ostringstream line;
    line << Word(p, 0) << " " << Word(p, 4) << " " << Word(p, 8) << " " << Word(p, 12) << " ret=" << ret
         << "\n";
    if (!AppendStateFile("cfg.log", line.str())) {
        return BUFPOOL_ERR_STATE;
    }
    return static_cast<int>(ret);
}

extern "C" int bufPoolGetInfo(uint32_t /*devId*/, const void* /*input*/, uint32_t /*inputLen*/, void* output,
                              uint32_t* outputLen) {
    using namespace tix::bufpool;
    if (output == nullptr || outputLen == nullptr) {
        return BUFPOOL_ERR_INVALID_PARAM;
    }
    StateLock lock;
    if (!lock.Held()) {
        return BUFPOOL_ERR_STATE;
    }
    Counters c = ReadCounters();
    const std::uint64_t n = c.info++;
    if (!WriteCounters(c)) {
        return BUFPOOL_ERR_STATE;
    }
    long long ret = 0;
    // A scripted failure leaves output and *outputLen as they were; a scripted 0 goes on like a
    // normal call.
    if (Scripted("info", n, ret) && ret != 0) {
        return static_cast<int>(ret);
    }
    std::string bytes;
    (void)ReadStateFile("snapshot_" + std::to_string(n), bytes);
    // Cut to the caller's room, possibly inside a record: 448 bytes with room for 300 copies 300.
    const std::size_t copied = std::min<std::size_t>(bytes.size(), *outputLen);
    std::memcpy(output, bytes.data(), copied);
    // The script changes the reported length alone: with "length 0 1000" the first call reports
    // 1000 and still copies no more than fits.
    long long length = 0;
    *outputLen =
        Scripted("length", n, length) ? static_cast<uint32_t>(length) : static_cast<uint32_t>(copied);
    return BUFPOOL_OK;
}
