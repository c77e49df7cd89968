#ifndef TIX_BENCH_BAG_RECORD_BLOCK_WRITER_H
#define TIX_BENCH_BAG_RECORD_BLOCK_WRITER_H

// The floor of a recorder's disk side: `count` payloads packed back to back
// into 1 MiB blocks (a payload may span two), one write(2) per block, one
// fsync at the end, into a new file that is removed afterwards. Returns the
// seconds from the open to the end of the fsync.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tix/base/io.h"

namespace tix {
namespace bench {

inline double BlockWriteFsync(const std::string& path, const std::vector<std::uint8_t>& payload,
                              std::uint64_t count) {
    constexpr std::size_t kBlock = 1 << 20;
    std::vector<std::uint8_t> block(kBlock);
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::size_t fill = 0;
    bool ok = fd >= 0;
    for (std::uint64_t i = 0; i < count && ok; ++i) {
        std::size_t done = 0;
        while (done < payload.size() && ok) {
            const std::size_t n = std::min(payload.size() - done, kBlock - fill);
            std::memcpy(block.data() + fill, payload.data() + done, n);
            fill += n;
            done += n;
            if (fill == kBlock) {
                ok = tix::base::WriteAll(fd, block.data(), fill);
                fill = 0;
            }
        }
    }
    if (ok && fill > 0) {
        ok = tix::base::WriteAll(fd, block.data(), fill);
    }
    if (fd >= 0) {
        (void)fsync(fd);
        (void)close(fd);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (void)unlink(path.c_str());
    return s;
}

}  // namespace bench
}  // namespace tix

#endif
