#ifndef TIX_TIXBAG_RECORDER_TEST_PEER_H
#define TIX_TIXBAG_RECORDER_TEST_PEER_H

// Reaches the recorder's inner state for tests and benchmarks: makes an
// event key known as if discovery and a subscription had made it, and reads
// the queue's counters.
#include <mutex>
#include <set>
#include <string>

#include "tix/tixbag/tix_recorder.h"

namespace tix {
namespace tixbag {

class TixRecorderTestPeer {
  public:
    explicit TixRecorderTestPeer(TixRecorder& r) : r_(r) {}

    // The key is discovered (with its counters) and accepting samples.
    void AddKey(const std::string& key, const std::string& dataType = "/t/Type") {
        {
            std::lock_guard<std::mutex> lock(r_.eventListMutex_);
            r_.eventList_.push_back(key);
        }
        r_.FillCounters();
        {
            std::unique_lock<std::shared_mutex> lock(r_.keyInfoMutex_);
            r_.dataTypes_[key] = dataType;
            r_.driverTypes_[key] = tix::wardend::DriverType::DDS;
        }
        std::lock_guard<std::mutex> lock(r_.subscribeTypeMutex_);
        r_.subscribeTypes_[key] = SubscribeType::ACCEPTING;
    }
    void MarkSubscribed(const std::string& key) { r_.subscribedEvents_.insert(key); }
    void AddFailed(const std::string& key) { r_.failedEvents_.insert(key); }
    void SetRequested(const std::set<std::string>& names) { r_.requestedEvents_ = names; }
    void CheckAllRequestedFailed() { r_.CheckAllRequestedFailed(); }
    // A queue as Run makes it, without running.
    void MakeQueue() {
        std::lock_guard<std::mutex> lock(r_.queueMutex_);
        r_.queue_ = std::make_unique<std::deque<OutgoingMessage>>();
    }
    void Enable() { r_.Start(); }
    bool QueueReady() {
        std::lock_guard<std::mutex> lock(r_.queueMutex_);
        return r_.queue_ != nullptr;
    }
    std::size_t QueueLength() {
        std::lock_guard<std::mutex> lock(r_.queueMutex_);
        return r_.queue_ ? r_.queue_->size() : 0U;
    }
    std::uint64_t QueueBytes() {
        std::lock_guard<std::mutex> lock(r_.queueMutex_);
        return r_.queueBytes_;
    }
    std::uint64_t Received() {
        std::lock_guard<std::mutex> lock(r_.queueMutex_);
        return r_.receivedCount_;
    }
    std::uint64_t Dropped() {
        std::lock_guard<std::mutex> lock(r_.queueMutex_);
        return r_.droppedCount_;
    }
    SubscribeType State(const std::string& key) {
        std::lock_guard<std::mutex> lock(r_.subscribeTypeMutex_);
        return r_.subscribeTypes_.at(key);
    }
    std::uint32_t SkipCounter(const std::string& key) {
        std::lock_guard<std::mutex> lock(r_.counterMutex_);
        return r_.skipFrameCounts_.at(key);
    }

  private:
    TixRecorder& r_;
};

}  // namespace tixbag
}  // namespace tix

#endif
