/*
 * Lines live in a map from message key to a queue, while a second queue holds the keys in order of
 * first arrival and decides which message gives way. One mutex guards both, and readers get
 * copies.
 */
#include "tix/platform/proclog/msg_timeout_recorder.h"

#include <algorithm>

namespace tix {
namespace platform {
namespace proclog {

MsgTimeoutRecorder& MsgTimeoutRecorder::GetInstance() {
    static MsgTimeoutRecorder instance;
    return instance;
}

void MsgTimeoutRecorder::AddRecord(std::uint32_t writerPid, std::uint32_t readerPid, const std::string& guid,
                                   std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    Key key{writerPid, readerPid, guid};
    auto it = records_.find(key);
    if (it == records_.end()) {
        // Eviction goes by first arrival, not last use: the message seen first goes even if it is
        // still receiving lines. Both containers must hold the same keys, so they change together.
        if (records_.size() >= kMaxMessages && !order_.empty()) {
            records_.erase(order_.front());
            order_.pop_front();
        }
        it = records_.emplace(key, std::deque<std::string>()).first;
        order_.push_back(key);
    }
    it->second.push_back(std::move(line));
    // Each call adds one line, so one removal restores the bound.
    if (it->second.size() > kMaxLines) {
        it->second.pop_front();
    }
}

std::vector<std::string> MsgTimeoutRecorder::GetRecords(std::uint32_t writerPid, std::uint32_t readerPid,
                                                        const std::string& guid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = records_.find(Key{writerPid, readerPid, guid});
    if (it == records_.end()) {
        return {};
    }
    return std::vector<std::string>(it->second.begin(), it->second.end());
}

void MsgTimeoutRecorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
    order_.clear();
}

}  // namespace proclog
}  // namespace platform
}  // namespace tix
