#ifndef TIX_PLATFORM_PROCLOG_MSG_TIMEOUT_RECORDER_H
#define TIX_PLATFORM_PROCLOG_MSG_TIMEOUT_RECORDER_H

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace tix {
namespace platform {
namespace proclog {

// The platform's record of message time-outs, per message (writer pid,
// reader pid, guid). The runtime adds a line for each time-out it sees; the
// daemon's snapshots read them back. Bounded: the newest kMaxLines lines per
// message, at most kMaxMessages messages (the oldest message is dropped).
class MsgTimeoutRecorder {
  public:
    static constexpr std::size_t kMaxLines = 256U;
    static constexpr std::size_t kMaxMessages = 1024U;

    static MsgTimeoutRecorder& GetInstance();

    void AddRecord(std::uint32_t writerPid, std::uint32_t readerPid, const std::string& guid,
                   std::string line);
    // The lines kept for the message, oldest first; empty when none.
    std::vector<std::string> GetRecords(std::uint32_t writerPid, std::uint32_t readerPid,
                                        const std::string& guid) const;
    void Clear();

  private:
    using Key = std::tuple<std::uint32_t, std::uint32_t, std::string>;
    mutable std::mutex mutex_;
    std::map<Key, std::deque<std::string>> records_;
    std::deque<Key> order_;
};

}  // namespace proclog
}  // namespace platform
}  // namespace tix

#endif
