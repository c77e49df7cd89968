// Receive path: samples become queued messages under a byte budget.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "tix/tixbag/tix_recorder.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {

namespace {

// Turns the samples that subscriptions deliver into messages for the write thread. Both callbacks
// meet in ReceiveSample, which counts losses, thins by skipFrame, has a Prepare function build the
// message and passes a filled one to DoQueue. A refused sample comes back as a message without
// payload and goes no further. DoQueue holds queueMutex_ over the queue, its byte count and the
// counters, drops the oldest messages when the budget is exceeded, and calls CheckLimit, which
// closes a key once its quota of messages is queued.
void PutU32(std::vector<std::uint8_t>& out, std::uint64_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4U; ++i) {
        out[offset + i] = static_cast<std::uint8_t>(value >> (8U * i));
    }
}

}  // namespace

void TixRecorder::SubscribeCallback(const String& key, const tix::cm::type::RecvBuffer& buffer,
                                    std::uint64_t lost) {
    ReceiveSample(key, buffer, lost, false);
}

void TixRecorder::SubscribeMbufCallback(const String& key, const tix::cm::type::RecvBuffer& buffer,
                                        std::uint64_t lost) {
    ReceiveSample(key, buffer, lost, true);
}

void TixRecorder::ReceiveSample(const String& key, const tix::cm::type::RecvBuffer& buffer,
                                std::uint64_t lost, bool rawData) {
    if (lost > 0U) {
        CountLost(lost);
    }
    // A skipFrame of 0 turns thinning off, and the short circuit then keeps CheckSkipFrame from
    // running, so its counters start at 1 or more.
    if (options_.skipFrame == 0U || CheckSkipFrame(key)) {
        OutgoingMessage message =
            rawData ? PrepareOutOutgoingMbufMessage(key, buffer) : PrepareOutOutgoingMessage(key, buffer);
        if (!message.Empty()) {
            DoQueue(key, message);
        }
        return;
    }
    // A sample left out by thinning still counts as received; a sample that is queued is counted
    // in DoQueue instead.
    std::lock_guard<std::mutex> lock(queueMutex_);
    ++receivedCount_;
}

void TixRecorder::CountLost(std::uint64_t lost) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // The count before the addition is kept because one call can add many losses and step over a
    // multiple of 1000: 990 plus 20 gives 1010, the quotients 0 and 1 differ, and the warning is
    // logged.
    const std::uint64_t before = droppedCount_;
    if (before == 0U && recorderCallback_) {
        // Runs with queueMutex_ held, so the callback must not enter code that takes this mutex
        // again.
        recorderCallback_(RecorderType::BUFFER_DROP, "");
    }
    droppedCount_ += lost;
    // Thinned like the queue's own drops: the first, then every thousand.
    if (before == 0U || before / 1000U != droppedCount_ / 1000U) {
        TixLog::Warn() << "Recorder lost msg before its queue.[lost=" << lost << ", num=" << droppedCount_
                       << "]";
    } else {
        TixLog::Verbose() << "Recorder lost msg before its queue.[lost=" << lost << ", num=" << droppedCount_
                          << "]";
    }
}

// Records one sample in every skipFrame, counted per key. With skipFrame 3 the counter reads 3, 2,
// 1 and then 3 again: the sample that finds 3 is recorded, the next two are dropped. With
// skipFrame 1 the counter returns to 1 each time and every sample is recorded.
bool TixRecorder::CheckSkipFrame(const String& key) {
    bool record = false;
    {
        std::lock_guard<std::mutex> lock(counterMutex_);
        // A key the counter step has not reached yet starts like every other
        // key, so its first sample is recorded.
        auto it = skipFrameCounts_.emplace(key, options_.skipFrame).first;
        std::uint32_t& c = it->second;
        record = c == options_.skipFrame;
        if (c > 0U) {
            --c;
        }
        if (c == 0U) {
            c = options_.skipFrame;
        }
    }
    if (record) {
        TixLog::Verbose() << "Recorder record one frame after checking skipFrame_.";
    } else {
        TixLog::Verbose() << "[Recorder][Recorder drop one frame after checking skipFrame_]";
    }
    return record;
}

// Fills in what both kinds of message share. A key without a stored data or driver type keeps the
// default of that field and is not refused here.
OutgoingMessage TixRecorder::StartOutgoingMessage(const String& key, const char* bufferKind) {
    OutgoingMessage message;
    String uuid;
    TixCommon::GetNameAndUuid(key, message.eventName, uuid);
    message.event = key;
    {
        std::shared_lock<std::shared_mutex> lock(keyInfoMutex_);
        const auto type = dataTypes_.find(key);
        if (type != dataTypes_.end()) {
            message.dataType = type->second;
        }
        const auto driver = driverTypes_.find(key);
        if (driver != driverTypes_.end()) {
            message.driverType = driver->second;
        }
    }
    // Stamped on receipt, on the monotonic clock. The writer decides splits by this time and
    // converts it to real time only when it writes, so waiting in the queue does not shift a
    // message.
    message.time = GetCurrentMonotonicTime();
    TixLog::Verbose() << "Prepare outgoing message using " << bufferKind << "[eventName = " << key
                      << ", recordTime = " << ChangeMonotonicToRealTime(message.time) << "]";
    return message;
}

// A key without an entry is not accepting, so DoSubscribe has to set the state before the first
// sample can arrive.
bool TixRecorder::Accepting(const String& key) {
    std::lock_guard<std::mutex> lock(subscribeTypeMutex_);
    const auto state = subscribeTypes_.find(key);
    return state != subscribeTypes_.end() && state->second == SubscribeType::ACCEPTING;
}

OutgoingMessage TixRecorder::PrepareOutOutgoingMessage(const String& key,
                                                       const tix::cm::type::RecvBuffer& buffer) {
    OutgoingMessage message = StartOutgoingMessage(key, "RawBuffer");
    if (!Enabled()) {
        return message;
    }
    if (key.empty() || buffer.GetSize() == 0U) {
        TixLog::Warn() << "Recorder event name is null or msg size is zero.";
        return message;
    }
    if (!Accepting(key)) {
        return message;
    }
    // The message keeps the received bytes rather than a copy: the receive
    // buffer's bytes are shared and never written, so they stay as received.
    message.received = buffer;
    return message;
}

// The mbuf variant copies the payload out of the chain into one flat block. A missing adapter, a
// failed chain lookup or an empty chain leaves the message without payload, and ReceiveSample then
// does not queue it.
OutgoingMessage TixRecorder::PrepareOutOutgoingMbufMessage(const String& key,
                                                           const tix::cm::type::RecvBuffer& buffer) {
    OutgoingMessage message = StartOutgoingMessage(key, "RawBufferForRawData");
    const auto adapter = TixDpAdapterHandler::GetInstance();
    if (!adapter) {
        return message;
    }
    if (!Enabled()) {
        TixLog::Verbose() << "Stop record, free mbuf.";
        return message;
    }
    if (key.empty()) {
        TixLog::Warn() << "Recorder event name is null.";
        return message;
    }
    if (!Accepting(key)) {
        return message;
    }
    std::vector<tix::OutMbufData> chain;
    const std::int32_t r = adapter->GetMbufChainMbuf(static_cast<Mbuf*>(buffer.GetMbufPtr()), chain);
    if (r == 0 && !chain.empty()) {
        // The ordinary bytes of the receive buffer become the header that stands in front of the
        // first mbuf's data.
        const std::vector<std::uint8_t> header(buffer.GetData(), buffer.GetData() + buffer.GetSize());
        message.buffer = PrepareOutgoingMbufChain(chain, header);
    }
    return message;
}

// Lays the chain out as a 32-bit count followed by two length-prefixed parts per mbuf: private
// data, then data. The first mbuf has the received header in place of its private data. A header
// of 10 bytes with data of 100, then private data of 20 with data of 50, gives 4 + 8 * 2 + 180 =
// 200 bytes.
std::vector<std::uint8_t> TixRecorder::PrepareOutgoingMbufChain(
    const std::vector<tix::OutMbufData>& chain, const std::vector<std::uint8_t>& header) const {
    const std::uint64_t n = chain.size();
    // Summed in 64 bits: the bag takes one message of at most 4 GiB - 1.
    std::uint64_t total = header.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        total += chain[i].mbufData.size();
        if (i > 0U) {
            total += chain[i].privData.size();
        }
    }
    TixLog::Verbose() << "size:" << n << "totalLength:" << total;
    const std::uint64_t size = 4U + 8U * n + total;
    // Tested before anything is narrowed: once the whole block fits in 32 bits, so does every part
    // length that PutU32 writes.
    if (n > std::numeric_limits<std::uint32_t>::max() || size > std::numeric_limits<std::uint32_t>::max()) {
        TixLog::Warn() << "Too large offset, because of too large mbuf data";
        return {};
    }
    std::vector<std::uint8_t> out;
    try {
        out.assign(size, 0U);
    } catch (const std::bad_alloc&) {
        TixLog::Warn() << "new msgBuff error, and prepare outgoing message for mbuf failed";
        return {};
    }
    PutU32(out, 0U, static_cast<std::uint32_t>(n));
    std::uint64_t offset = 4U;
    // Writes the length even for an empty part, so a reader always finds two parts per mbuf. The
    // offset advances exactly as the size formula above counts, which keeps the writes inside the
    // block.
    auto append = [&out, &offset](const std::vector<std::uint8_t>& part) {
        PutU32(out, offset, static_cast<std::uint32_t>(part.size()));
        offset += 4U;
        if (!part.empty()) {
            std::memcpy(out.data() + offset, part.data(), part.size());
        }
        offset += part.size();
    };
    for (std::uint64_t i = 0; i < n; ++i) {
        append(i == 0U ? header : chain[i].privData);
        append(chain[i].mbufData);
    }
    return out;
}

void TixRecorder::DoQueue(const String& key, OutgoingMessage& message) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    ++receivedCount_;
    if (!queue_) {
        // No queue outside a run: nothing is kept.
        return;
    }
    // The time and the size are both read before the move below, after which the message can no
    // longer be relied on for them.
    const std::uint64_t time = message.time;
    queueBytes_ += message.Size();
    // The message is moved in: its payload is not copied again.
    queue_->push_back(std::move(message));
    TixLog::Verbose() << "Receive event: " << key << " time: " << time;
    // A budget of 0 means no limit. The oldest go first: with a budget of 100, 60 and 30 queued
    // and 50 arriving, the sum is 140 and dropping the 60 leaves 80. A message larger than the
    // whole budget ends up dropped itself.
    while (options_.buffSize != 0U && queueBytes_ > options_.buffSize && !queue_->empty()) {
        queueBytes_ -= queue_->front().Size();
        queue_->pop_front();
        if (droppedCount_ == 0U && recorderCallback_) {
            TixLog::Warn() << "Recorder drop msg out of buffer.";
            recorderCallback_(RecorderType::BUFFER_DROP, "");
        }
        ++droppedCount_;
        if (droppedCount_ % 10U == 0U) {
            TixLog::Warn() << "Recorder drop msg out of buffer.[num=" << droppedCount_ << "]";
        } else {
            TixLog::Verbose() << "Recorder drop msg out of buffer.[num=" << droppedCount_ << "]";
        }
        // Times are in milliseconds, so this warning comes at most once in five seconds of message
        // time.
        if (time > lastDropWarnTime_ + 5000U) {
            TixLog::Warn() << "Recorder drop the oldest msg.";
            lastDropWarnTime_ = time;
        }
    }
    // Taken after the drops, so the peak is what the queue really kept; GiveBackAfterBurst reads
    // it to tell whether a burst has passed.
    queuePeakBytes_ = std::max(queuePeakBytes_, queueBytes_);
    { std::unique_lock<std::shared_mutex> notify(notifyMutex_); }
    queueCondition_.notify_all();
    CheckLimit(key);
}

// Counts the key down by one queued message, even if the budget has dropped it since. The caller
// still holds queueMutex_, so nothing in here may take that mutex.
void TixRecorder::CheckLimit(const String& key) {
    bool reached = false;
    {
        std::lock_guard<std::mutex> lock(counterMutex_);
        const auto it = limitCounts_.find(key);
        // A count already at 0 stays there: decrementing it would wrap around, and the step to 0
        // must be seen only once.
        if (it == limitCounts_.end() || it->second == 0U) {
            return;
        }
        reached = --it->second == 0U;
    }
    if (!reached) {
        return;
    }
    {
        // Released before eventListMutex_ is taken below. UnSubscribeCheck locks the list first
        // and the states second, so nesting them the other way round here could deadlock.
        std::lock_guard<std::mutex> lock(subscribeTypeMutex_);
        subscribeTypes_[key] = SubscribeType::LIMIT_REACHED;
    }
    bool allDone = true;
    {
        std::lock_guard<std::mutex> listLock(eventListMutex_);
        std::lock_guard<std::mutex> lock(counterMutex_);
        for (const auto& k : eventList_) {
            const auto c = limitCounts_.find(k);
            if (c == limitCounts_.end() || c->second != 0U) {
                allDone = false;
                break;
            }
        }
    }
    if (allDone) {
        Disable();
        TixLog::Warn() << "Recorder no subscirber.";
    }
}

}  // namespace tixbag
}  // namespace tix
