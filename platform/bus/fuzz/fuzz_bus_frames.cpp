// Bytes from a peer through the frame reader, delivered in pieces of sizes the
// input chooses: every frame handed over is whole, the reader ends on its own
// after the peer closes, and bytes held for unfinished frames all come back.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "ara/vandu/common/log/logging.h"
#include "internal.h"

namespace {

using namespace tix::bus::detail;

struct Sink : FrameSink {
    std::size_t frames{0};
    bool closed{false};
    void OnFrame(const FrameHeader& h, const std::uint8_t*, std::size_t size) override {
        if (h.magic != kFrameMagic || h.length != size || closed) {
            std::abort();
        }
        ++frames;
    }
    void OnFrameBytes(const FrameHeader& h, std::unique_ptr<tix::bus::Bytes> body) override {
        if (h.magic != kFrameMagic || body == nullptr || body->size() != h.length || closed) {
            std::abort();
        }
        ++frames;
    }
    void OnClosed() override { closed = true; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ara::vandu::common::log::LogManager::GetInstance().SetLevel(ara::vandu::common::log::LogLevel::kError);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // First byte: the frame limit (greeting or full); second: piece size.
    const bool greeting = (data[0] & 1) != 0;
    const std::size_t piece = 1 + data[1] * 16u;
    data += 2;
    size -= 2;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) {
        return 0;
    }
    {
        auto sink = std::make_shared<Sink>();
        auto conn = Connection::Create(sv[0], sink);
        if (greeting) {
            conn->SetFrameLimit(64 * 1024);
        }
        std::size_t off = 0;
        while (off < size && !sink->closed) {
            const std::size_t n = std::min(piece, size - off);
            const ssize_t w = ::write(sv[1], data + off, n);
            if (w > 0) {
                off += static_cast<std::size_t>(w);
            }
            conn->OnEvents(EPOLLIN);
        }
        ::close(sv[1]);
        conn->OnEvents(EPOLLIN | EPOLLRDHUP);
        if (!sink->closed) {
            std::abort();
        }
    }
    if (UnfinishedBytes() != 0) {
        std::abort();
    }
    return 0;
}
