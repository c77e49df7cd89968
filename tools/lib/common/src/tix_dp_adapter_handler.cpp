// Data-plane buffers through the adapter's operations table.

#include "tix/tools/tix_dp_adapter_handler.h"

#include "ara/vandu/common/log/logging.h"
#include "securec.h"
#include "tix/tools/tix_log.h"

namespace tix {

namespace {
// Stands in for an operation's result when the table has no such entry. It is not 0, so the usual
// check of `ret` covers a missing operation too.
constexpr std::int32_t kNoOperation = -1;

// Whether a step failed (ret not 0), logged as
// "[TixDpAdapterHandler][<step> failed][ret=<ret>]".
bool Failed(std::int32_t ret, const char* step) {
    if (ret == 0) {
        return false;
    }
    TixLog::Error() << "[TixDpAdapterHandler][" << step << " failed][ret=" << ret << "]";
    return true;
}
}  // namespace

// One handler serves the whole process. It is created on the first successful load, and the mutex
// guards both its creation and each read of the pointer.
std::shared_ptr<TixDpAdapterHandler> TixDpAdapterHandler::instance_;
std::mutex TixDpAdapterHandler::mutex_;
// Stays null until a load succeeds. Operation reads it without the lock, which relies on its being
// set before any handler is given out.
DpAdapterOps* TixDpAdapterHandler::dpAdapterOps_ = nullptr;

// The instance is always read under mutex_: an unlocked look at a shared
// pointer that another thread is setting is a data race.
bool TixDpAdapterHandler::LoadLocked(const char* failureText) {
    // A library already loaded is not loaded again. A failed load changes neither static member,
    // so the next call tries anew.
    if (instance_ != nullptr) {
        return true;
    }
    // A local pointer receives the table, so that a failed load cannot leave something unusable in
    // dpAdapterOps_.
    DpAdapterOps* ops = nullptr;
    const std::int32_t ret = DpAdapterLoadLib(&ops);
    if (ret != 0) {
        TixLog::Error() << failureText << ret;
        return false;
    }
    // Set before the instance, so that whoever gets a handler also finds the table.
    dpAdapterOps_ = ops;
    instance_.reset(new TixDpAdapterHandler());
    return true;
}

// Lets a tool load the adapter early and learn the outcome as a bool. GetInstance would otherwise
// do the same on first use.
bool TixDpAdapterHandler::Initialization() {
    std::lock_guard<std::mutex> lock(mutex_);
    return LoadLocked("Initialization failed because DpAdapterLoadLib failed, ret is ");
}

// Loads on demand and returns null when that fails, so callers must check the result. The pointer
// is copied while the lock is still held.
std::shared_ptr<TixDpAdapterHandler> TixDpAdapterHandler::GetInstance() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!LoadLocked("Get instance failed because DpAdapterLoadLib failed, ret is ")) {
        return nullptr;
    }
    return instance_;
}

TixDpAdapterHandler::~TixDpAdapterHandler() {
    // Runs at exit, possibly after the tools logger's own statics: log
    // through the platform logger, which lives on.
    if (auto log = ara::vandu::common::log::Log::GetLog("TIXT")) {
        log->Debug() << "TixDpAdapterHandler is destructed! ";
    }
    // Pairs with DpAdapterLoadLib. As the handler is shared, this runs only once the last copy
    // from GetInstance is gone.
    DpAdapterReleaseLib();
}

// Looks up one table entry and casts it to `Fn`. Nothing checks that the type fits the position,
// so each caller must name the matching pair. A missing table or a position past its end gives
// null, which callers turn into kNoOperation.
template <typename Fn>
Fn TixDpAdapterHandler::Operation(std::uint32_t position) const {
    if (dpAdapterOps_ == nullptr || position >= DP_ADAPTER_TABLE_SIZE) {
        return nullptr;
    }
    return reinterpret_cast<Fn>(dpAdapterOps_->slot[position]);
}

// On success `data` points into the mbuf itself, so it is usable only as long as the buffer lives.
// On failure neither output is written.
std::int32_t TixDpAdapterHandler::GetMbufInfo(Mbuf* buffer, std::uint8_t*& data,
                                              std::uint64_t& length) const {
    void* ptr = nullptr;
    std::uint64_t wholeSize = 0U;
    auto getPtr = Operation<DpMbufGetDataPtrFn>(DP_MBUF_GET_DATA_PTR);
    std::int32_t ret = getPtr != nullptr ? getPtr(buffer, &ptr, &wholeSize) : kNoOperation;
    if (ret != 0) {
        TixLog::Error() << "MbufGetDataPtr failed, ret is " << ret;
        return ret;
    }
    std::uint64_t valid = 0U;
    auto getLen = Operation<DpMbufGetDataLenFn>(DP_MBUF_GET_DATA_LEN);
    ret = getLen != nullptr ? getLen(buffer, &valid) : kNoOperation;
    if (ret != 0) {
        TixLog::Error() << "mbufGetDataLen failed, ret is " << ret;
        return ret;
    }
    // No valid data is not an error: the call still succeeds, with `length` 0.
    if (valid == 0U) {
        TixLog::Debug() << "Get valid data length in mbuf is 0. The whole mbuf size is " << wholeSize;
    }
    // The smaller of the two sizes is reported: 100 valid bytes in a buffer of 64 give a length of
    // 64, and 10 give 10.
    data = static_cast<std::uint8_t*>(ptr);
    // Never past the buffer, whatever the adapter says.
    length = valid < wholeSize ? valid : wholeSize;
    return 0;
}

std::int32_t TixDpAdapterHandler::GetPrivInfo(Mbuf* buffer, std::uint8_t*& priv, std::uint32_t& size) const {
    void* ptr = nullptr;
    std::uint32_t got = 0U;
    auto fn = Operation<DpMbufGetPrivInfoFn>(DP_MBUF_GET_PRIV_INFO);
    const std::int32_t ret = fn != nullptr ? fn(buffer, &ptr, &got) : kNoOperation;
    if (Failed(ret, "mbufGetPrivInfo")) {
        return ret;
    }
    priv = static_cast<std::uint8_t*>(ptr);
    // A null pointer is paired with size 0, so that a range built from the two is empty.
    size = ptr != nullptr ? got : 0U;
    return 0;
}

std::int32_t TixDpAdapterHandler::GetMbufChainNum(Mbuf* head, std::int32_t& count) const {
    if (dpAdapterOps_ == nullptr) {
        TixLog::Error() << "[TixDpAdapterHandler][GetMbufChainNum dpAdapterOps_ nullptr]";
        return -1;
    }
    auto fn = Operation<DpMbufChainGetMbufNumFn>(DP_MBUF_CHAIN_GET_MBUF_NUM);
    const std::int32_t ret = fn != nullptr ? fn(head, &count) : kNoOperation;
    (void)Failed(ret, "mbufChainGetMbufNum");
    return ret;
}

// Copies every buffer of the chain, so the list does not depend on the mbufs afterwards. Records
// are appended without clearing `list`, and when a buffer fails, those of the buffers before it
// stay there.
std::int32_t TixDpAdapterHandler::GetMbufChainMbuf(Mbuf* head, std::vector<OutMbufData>& list) const {
    std::int32_t count = 0;
    if (GetMbufChainNum(head, count) != 0) {
        TixLog::Error() << "[TixDpAdapterHandler][GetMbufChainNum failed][mbufNum=" << count << "]";
        return -1;
    }
    TixLog::Verbose() << "[TixDpAdapterHandler][GetMbufChainNum successfully][mbufNum=" << count << "]";
    // An empty chain is a success that adds nothing.
    if (count < 1) {
        return 0;
    }
    auto getMbuf = Operation<DpMbufChainGetMbufFn>(DP_MBUF_CHAIN_GET_MBUF);
    for (std::int32_t i = 0; i < count; ++i) {
        Mbuf* buffer = nullptr;
        std::int32_t ret =
            getMbuf != nullptr ? getMbuf(head, static_cast<std::uint32_t>(i), &buffer) : kNoOperation;
        if (Failed(ret, "mbufChainGetMbuf")) {
            return ret;
        }
        // The adapter can report success and still give no buffer. That ends the walk too.
        if (buffer == nullptr) {
            return -1;
        }
        OutMbufData record;
        std::uint8_t* priv = nullptr;
        std::uint32_t privSize = 0U;
        ret = GetPrivInfo(buffer, priv, privSize);
        if (Failed(ret, "GetPrivInfo")) {
            return ret;
        }
        // With null private data the size is 0, so this leaves an empty vector.
        record.privData.assign(priv, priv + privSize);
        std::uint8_t* data = nullptr;
        std::uint64_t length = 0U;
        ret = GetMbufInfo(buffer, data, length);
        if (Failed(ret, "GetMbufInfo")) {
            return ret;
        }
        // A null data pointer comes without a guarantee about `length`, so the copy is skipped and
        // mbufData stays empty.
        if (data != nullptr) {
            record.mbufData.assign(data, data + length);
        }
        // Reached only after both parts were read, so no half-filled record gets into the list.
        list.push_back(std::move(record));
        TixLog::Verbose() << "[TixDpAdapterHandler][GetMbufChainMbuf in queue][index=" << i << "]"
                          << "[privSize=" << privSize << "]"
                          << "[mbufSize=" << length << "]";
    }
    return 0;
}

// Passes the adapter's code on. A failure does not free `buffer` here.
std::int32_t TixDpAdapterHandler::AppendToMbufChain(Mbuf* head, Mbuf* buffer) const {
    auto fn = Operation<DpMbufChainAppendFn>(DP_MBUF_CHAIN_APPEND);
    const std::int32_t ret = fn != nullptr ? fn(head, buffer) : kNoOperation;
    (void)Failed(ret, "mbufChainAppend");
    return ret;
}

std::int32_t TixDpAdapterHandler::MbufFree(Mbuf* buffer) const {
    auto fn = Operation<DpMbufFreeFn>(DP_MBUF_FREE);
    const std::int32_t ret = fn != nullptr ? fn(buffer) : kNoOperation;
    if (ret != 0) {
        TixLog::Error() << "MbufFree failed, ret is " << ret;
    }
    return ret;
}

// Builds a new mbuf holding a copy of `data`. `out` stays null until every step has succeeded, and
// from then on the caller has to free the buffer. Each failure after the allocation releases it
// here.
bool TixDpAdapterHandler::WriteMbuf(const std::uint8_t* data, std::uint64_t length, Mbuf*& out) const {
    out = nullptr;
    auto alloc = Operation<DpMbufAllocFn>(DP_MBUF_ALLOC);
    Mbuf* buffer = nullptr;
    // An empty payload still gets a buffer, of 1 byte, so the adapter is never asked for a size of
    // 0.
    std::int32_t ret = alloc != nullptr ? alloc(length == 0U ? 1U : length, &buffer) : kNoOperation;
    if (ret != 0 || buffer == nullptr) {
        TixLog::Error() << "Failed to allocate mbuf, ret is " << ret;
        return false;
    }
    // Nothing to copy, so `data` is not read and may be null.
    if (length == 0U) {
        out = buffer;
        return true;
    }
    auto freeFn = Operation<DpMbufFreeFn>(DP_MBUF_FREE);
    // Shared by the failure paths below. A missing free operation yields kNoOperation, so it is
    // warned about like a failed one.
    auto release = [&]() { return freeFn != nullptr ? freeFn(buffer) : kNoOperation; };

    void* dest = nullptr;
    std::uint64_t wholeSize = 0U;
    auto getPtr = Operation<DpMbufGetDataPtrFn>(DP_MBUF_GET_DATA_PTR);
    ret = getPtr != nullptr ? getPtr(buffer, &dest, &wholeSize) : kNoOperation;
    if (ret != 0) {
        TixLog::Error() << "Get the data pointer points to mbuf failed when writing mbuf[ret=" << ret << "]";
        const std::int32_t freed = release();
        if (freed != 0) {
            TixLog::Warn() << "Free Mbuf failed after the failure of getting the data pionter[ret=" << freed
                           << "]";
        }
        return false;
    }
    // memcpy_s checks the length against the buffer's real size: 100 bytes for a buffer of 64 give
    // an error instead of an overrun, and the buffer is then released.
    const errno_t copied =
        memcpy_s(dest, static_cast<std::size_t>(wholeSize), data, static_cast<std::size_t>(length));
    if (copied != EOK) {
        TixLog::Error() << "memcpy_s mbuf failed when writing mbuf[ret=" << copied << "]";
        if (release() != 0) {
            TixLog::Warn() << "[TixDpAdapterHandler][Free Mbuf failed after memcpy fail]";
        }
        return false;
    }
    // The length is set only after the bytes are in place.
    auto setLen = Operation<DpMbufSetDataLenFn>(DP_MBUF_SET_DATA_LEN);
    ret = setLen != nullptr ? setLen(buffer, length) : kNoOperation;
    if (ret != 0) {
        TixLog::Error() << "Set mbuf data length failed[ret=" << ret << "]";
        if (release() != 0) {
            TixLog::Warn() << "[TixDpAdapterHandler][Free Mbuf failed after set length fail]";
        }
        return false;
    }
    out = buffer;
    return true;
}

// The caller owns the buffer whatever the outcome.
bool TixDpAdapterHandler::WritePriv(const std::uint8_t* data, std::uint64_t length, Mbuf* buffer) const {
    std::uint8_t* priv = nullptr;
    std::uint32_t size = 0U;
    const std::int32_t ret = GetPrivInfo(buffer, priv, size);
    // Data longer than the private area is refused, not cut. That case shares the log line below,
    // so ret=0 there means that the data did not fit.
    if (ret == 0 && length <= size) {
        // Returns before the copy, since with size 0 the private pointer may be null.
        if (length == 0U) {
            return true;
        }
        const errno_t copied = memcpy_s(priv, size, data, static_cast<std::size_t>(length));
        if (copied != EOK) {
            TixLog::Error() << "[TixDpAdapterHandler][memcpy_s mbuf failed when writing mbuf][ret=" << copied
                            << "]";
            return false;
        }
        return true;
    }
    TixLog::Error() << "[TixDpAdapterHandler][GetPrivInfo failed][ret=" << ret << "]";
    return false;
}

namespace tixtools {
namespace common {

bool MbufRawBufferHelper::IsBuffMsg(const std::string& /*typeName*/) const {
    return true;
}

void* MbufRawBufferHelper::GetMbufFromMsg(const std::string& /*typeName*/, void* /*msg*/) const {
    return nullptr;
}

int MbufRawBufferHelper::SetMbufToMsg(const std::string& /*typeName*/, void* /*buffer*/,
                                      void* /*msg*/) const {
    return 0;
}

std::uint64_t MbufRawBufferHelper::GetPrivatePayloadOffset() const {
    return privatePayloadOffset;
}

}  // namespace common
}  // namespace tixtools

}  // namespace tix
