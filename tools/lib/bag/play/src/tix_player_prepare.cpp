// Turns the stored bytes of a message into the outgoing message. Stored
// data-plane layouts are checked against the stored size before anything is
// built, so a damaged message is refused and skipped.
#include <cstring>
#include <vector>

#include "tix/tixbag/tix_player.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {

namespace {

// Builds the value byte by byte, lowest byte first, so neither the host's byte order nor the
// alignment of p matters. It has no bounds check: the caller must know that four bytes are there.
std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8U) |
           (static_cast<std::uint32_t>(p[2]) << 16U) | (static_cast<std::uint32_t>(p[3]) << 24U);
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (std::uint32_t i = 0U; i < 4U; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8U * i)));
    }
}

// Before version 2.0: one byte of private length, the private bytes, the
// buffer's bytes. p and d: the two lengths; false when they do not fit.
bool SplitBeforeV200(const std::uint8_t* data, std::uint64_t size, std::uint64_t& p, std::uint64_t& d) {
    p = data[0];
    // Relies on size being at least 1, since size - 1U would wrap at zero. With size 10, p may be
    // 0 to 9: p = 3 gives d = 6, p = 9 gives d = 0 and still passes, p = 10 is refused.
    if (size - 1U < p) {
        TixLog::Error() << "PreparePubMsg: private data length > the buffer size when using rawdata!";
        return false;
    }
    d = size - 1U - p;
    return true;
}

// Version 2.0 and later: size >= 8, N >= 1, every block within the bytes
// (sums in 64 bits).
bool ValidChain(const std::uint8_t* data, std::uint64_t size) {
    if (size < 8U) {
        return false;
    }
    const std::uint64_t n = ReadU32(data);
    if (n == 0U) {
        return false;
    }
    std::uint64_t offset = 4U;
    // Steps over one length-prefixed run; false when it does not fit.
    const auto skipRun = [data, size, &offset] {
        // offset never exceeds size, so these subtractions cannot wrap. Comparing what remains,
        // not offset + length, keeps that true for each stored length.
        if (size - offset < 4U) {
            return false;
        }
        const std::uint64_t length = ReadU32(data + offset);
        offset += 4U;
        if (size - offset < length) {
            return false;
        }
        offset += length;
        return true;
    };
    // Each entry is two runs, private bytes then buffer bytes. A huge stored count does not make
    // this loop long: each run takes at least its 4 prefix bytes, so the first one that does not
    // fit ends the walk.
    for (std::uint64_t i = 0U; i < n; ++i) {
        if (!skipRun() || !skipRun()) {
            return false;
        }
    }
    return true;
}

}  // namespace

void TixPlayer::ResetOutgoing() {
    outgoing_.Clear();
    if (outgoing_.GetMbufChain() != nullptr) {
        if (auto dp = TixDpAdapterHandler::GetInstance()) {
            (void)dp->MbufFree(outgoing_.GetMbufChain());
        }
        // The pointer is cleared after the free so that a second reset cannot free the same chain
        // again.
        outgoing_.SetMbufChain(nullptr);
    }
}

// On false, outgoing_ may already hold private bytes or part of a chain, so it must not be
// published; the reset at the start of the next call clears it.
bool TixPlayer::PreparePubMsg(const TixBuffer& buffer, bool isDataPlane) {
    TixLog::Verbose() << "PreparePubMsg: the size of tix buffer is " << buffer.GetSize();
    // Nothing of the previous message is published again.
    ResetOutgoing();
    if (isDataPlane) {
        const bool ok =
            bagVersion_ > 199U ? ChangePubMsgFromBagV200(buffer) : ChangePubMsgBeforeBagV200(buffer);
        if (!ok) {
            TixLog::Error() << "Tixbag play: ChangePubMsg failed!";
            return false;
        }
        return true;
    }
    TixLog::Verbose() << "PreparePubMsg: The target msg is normal";
    (void)outgoing_.Read(buffer.GetData(), buffer.GetSize());
    return true;
}

bool TixPlayer::ChangePubMsgBeforeBagV200(const TixBuffer& buffer) {
    const std::uint64_t size = buffer.GetSize();
    if (size == 0U) {
        return false;
    }
    const std::uint8_t* data = buffer.GetData();
    std::uint64_t p = 0U;
    std::uint64_t d = 0U;
    if (!SplitBeforeV200(data, size, p, d)) {
        return false;
    }
    // Modes 1 and 3 send one flat run of bytes; the other modes put the buffer's bytes in an Mbuf.
    if (options_.changeMode == 1U || options_.changeMode == 3U) {
        TixLog::Verbose() << "PreparePubMsg: rawbuffer[Pvt=" << p << ", mbuf=" << d << "]";
        std::vector<std::uint8_t> out;
        // One length byte is dropped and two 4-byte fields are added, hence + 7. With size 10, p =
        // 3 and d = 6 the output is 3 + 4 + 4 + 6 = 17 bytes.
        out.reserve(size + 7U);
        out.insert(out.end(), data + 1, data + 1 + p);
        PutU32(out, 1U);
        PutU32(out, static_cast<std::uint32_t>(d));
        out.insert(out.end(), data + 1 + p, data + size);
        (void)outgoing_.Read(out.data(), out.size());
        return true;
    }
    if (!ChangePubMsgForNormalMbuf(buffer)) {
        TixLog::Error() << "Tixbag play: failed!";
        return false;
    }
    return true;
}

// Needs a non-empty buffer, which ChangePubMsgBeforeBagV200 has checked. The private bytes are
// read into outgoing_ itself, while the buffer's bytes go into a new Mbuf attached to it.
bool TixPlayer::ChangePubMsgForNormalMbuf(const TixBuffer& buffer) {
    const std::uint64_t size = buffer.GetSize();
    const std::uint8_t* data = buffer.GetData();
    std::uint64_t p = 0U;
    std::uint64_t d = 0U;
    if (!SplitBeforeV200(data, size, p, d)) {
        return false;
    }
    TixLog::Verbose() << "PreparePubMsg: rawdata[Pvt=" << p << ", mbuf=" << d << "]";
    const auto dp = TixDpAdapterHandler::GetInstance();
    if (!dp) {
        TixLog::Error() << "PreparePubMsg: Get Dp handler failed!";
        return false;
    }
    if (p > 0U) {
        (void)outgoing_.Read(data + 1, p);
    }
    ::Mbuf* head = nullptr;
    if (!dp->WriteMbuf(data + 1 + p, d, head) || head == nullptr) {
        TixLog::Error() << "PreparePubMsg: Writting mbuf failed!";
        return false;
    }
    // From here outgoing_ holds the Mbuf, and ResetOutgoing frees it when the next message is
    // prepared.
    outgoing_.SetMbufChain(head);
    return true;
}

bool TixPlayer::ChangePubMsgFromBagV200(const TixBuffer& buffer) {
    const std::uint64_t size = buffer.GetSize();
    const std::uint8_t* data = buffer.GetData();
    // Must come before any other read: the code below and both chain methods follow the stored
    // lengths without checking them again.
    if (!ValidChain(data, size)) {
        TixLog::Error() << "PreparePubMsg: the stored buffer chain does not fit in " << size << " bytes!";
        return false;
    }
    if (options_.changeMode != 1U && options_.changeMode != 3U) {
        if (!ChangePubMsgForMbufChain(buffer)) {
            TixLog::Error() << "Tixbag play: failed!";
            return false;
        }
        return true;
    }
    const std::uint32_t n = ReadU32(data);
    const std::uint64_t p0 = ReadU32(data + 4);
    std::vector<std::uint8_t> out;
    // The stored count and the first private length, 8 bytes, are replaced by one 4-byte count.
    out.reserve(size - 4U);
    out.insert(out.end(), data + 8, data + 8 + p0);
    // Counts the length-prefixed runs that follow. Each of the n entries has two, but the first
    // private run has already been written without a prefix: n = 3 gives 5, n = 1 gives 1, as in
    // the older layout's output.
    PutU32(out, static_cast<std::uint32_t>(2ULL * n - 1ULL));
    // Starts at the length prefix of the first buffer, so the remaining runs are copied with their
    // prefixes unchanged.
    out.insert(out.end(), data + 8 + p0, data + size);
    (void)outgoing_.Read(out.data(), out.size());
    return true;
}

bool TixPlayer::ChangePubMsgForMbufChain(const TixBuffer& buffer) {
    const auto dp = TixDpAdapterHandler::GetInstance();
    if (!dp) {
        TixLog::Error() << "PreparePubMsg: Get Dp handler failed!";
        return false;
    }
    const std::uint8_t* data = buffer.GetData();
    const std::uint32_t n = ReadU32(data);
    std::uint64_t offset = 4U;
    // Advances offset past the first entry, so the loop starts at the second.
    if (!PrepareMbufChainHead(buffer, offset)) {
        TixLog::Error() << "[TixPlayer][PrepareMbufChainHead failed]";
        return false;
    }
    for (std::uint32_t i = 1U; i < n; ++i) {
        const std::uint64_t p = ReadU32(data + offset);
        // The second length sits behind the private bytes. With offset 20, p = 2 and d = 5, the
        // private bytes start at 24, this length at 26, the buffer's bytes at 30, and the next
        // entry at 35.
        const std::uint64_t d = ReadU32(data + offset + 4U + p);
        ::Mbuf* mbuf = nullptr;
        if (!dp->WriteMbuf(data + offset + 8U + p, d, mbuf) || mbuf == nullptr ||
            outgoing_.GetMbufChain() == nullptr) {
            TixLog::Error() << "PreparePubMsg: Writting mbuf failed!";
            return false;
        }
        // Unlike the first entry's private bytes, which go into outgoing_, these are stored with
        // their own Mbuf. Until the append succeeds nothing else holds that Mbuf, so both failure
        // paths below free it.
        if (!dp->WritePriv(data + offset + 4U, p, mbuf)) {
            (void)dp->MbufFree(mbuf);
            return false;
        }
        offset += 8U + p + d;
        if (dp->AppendToMbufChain(outgoing_.GetMbufChain(), mbuf) != 0) {
            (void)dp->MbufFree(mbuf);
            return false;
        }
    }
    return true;
}

// Expects offset at the first private length of a layout that ValidChain accepted, and on success
// leaves it just after the first buffer's bytes.
bool TixPlayer::PrepareMbufChainHead(const TixBuffer& buffer, std::uint64_t& offset) {
    const auto dp = TixDpAdapterHandler::GetInstance();
    if (!dp) {
        TixLog::Error() << "PreparePubMsg: Get Dp handler failed!";
        return false;
    }
    const std::uint8_t* data = buffer.GetData();
    const std::uint64_t p0 = ReadU32(data + offset);
    offset += 4U;
    if (p0 > 0U) {
        (void)outgoing_.Read(data + offset, p0);
        offset += p0;
    }
    const std::uint64_t d0 = ReadU32(data + offset);
    offset += 4U;
    ::Mbuf* head = nullptr;
    if (!dp->WriteMbuf(data + offset, d0, head) || head == nullptr) {
        TixLog::Error() << "PreparePubMsg: Writting mbuf failed!";
        return false;
    }
    // The head must be set before the caller's loop runs, because later Mbufs are appended to the
    // chain read back from outgoing_.
    outgoing_.SetMbufChain(head);
    offset += d0;
    return true;
}

}  // namespace tixbag
}  // namespace tix
