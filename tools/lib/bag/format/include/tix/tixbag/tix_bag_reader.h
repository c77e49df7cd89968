#ifndef TIX_TIXBAG_TIX_BAG_READER_H
#define TIX_TIXBAG_TIX_BAG_READER_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/common_filter.h"
#include "tix/tixbag/bag_results.h"
#include "tix/tixbag/tix_view.h"

namespace tix {
namespace tixbag {

// Reads the messages of one finished bag, in time order or per event.
// Init and the reads are serialised, so one object may serve several threads.
class TixBagReader {
  public:
    struct EventMsg {
        std::vector<std::uint8_t> data_;
        std::uint64_t timeStamp_{0};
        std::string eventName_;
    };

    struct TixEventInfo {
        std::string dataType_;
        std::int32_t driverType_{-1};
        std::uint32_t msgCount_{0};
        std::uint16_t domainId_{1000};
        std::string ip_;
    };

    struct TixBagInfo {
        std::string version_{"1.0"};
        std::map<std::string, TixEventInfo> eventInfos_;
        std::multimap<std::string, TixEventInfo> multiEventInfos_;
        std::uint32_t msgCount_{0};
        std::uint64_t beginTime_{0};
        std::uint64_t endTime_{0};
        std::uint64_t fileSize_{0};
        std::int32_t compression_{0};
    };

    struct TixReaderIndex {
        std::string eventName_;
        std::uint16_t domainId_{1000};
        std::string ip_;
        bool operator<(const TixReaderIndex& o) const;
    };

    // A view with its own reading position.
    class EventMsgView {
      public:
        EventMsgView() = default;
        EventMsgView(const EventMsgView& other);
        EventMsgView& operator=(const EventMsgView& other);
        TixView view_;
        TixView::Iterator iter_;
    };

    explicit TixBagReader(const std::string& bagPath);
    TixBagReader(const TixBagReader& other);
    TixBagReader& operator=(const TixBagReader& other);
    ~TixBagReader() = default;

    // 0 ready; 1 cannot open or summarise; 6 no decompressor.
    [[nodiscard]] std::uint8_t Init();
    TixBagInfo GetBagInfo() const;
    // 2 read, more follow; 3 read, the last; 4 nothing left or empty payload;
    // 5 no such event or position; 6 decompression failed; 7 ambiguous name;
    // 255 not initialised or read failure. The positional read gives 0.
    [[nodiscard]] std::uint8_t ReadEventMsg(EventMsg& out, std::uint32_t length);
    [[nodiscard]] std::uint8_t ReadEventMsg(const std::string& name, EventMsg& out, std::uint32_t length,
                                            std::unique_ptr<CommonFilter> filter = nullptr);
    [[nodiscard]] std::uint8_t ReadEventMsg(const std::string& name, std::uint32_t pos, EventMsg& out,
                                            std::uint32_t length,
                                            std::unique_ptr<CommonFilter> filter = nullptr);

  private:
    std::uint8_t GetNextEventMsg(EventMsg& out, EventMsgView& view, std::uint32_t length);
    std::uint8_t ChangeToEventMsg(EventMsg& out, const TixMsgEntity& entity, std::uint32_t length);
    void MakeEventViews();
    void GetBagInfoAndMakeViews(const BagFileHeadInfo& info);
    void CopyCtorToMakeEventViews(const TixBagReader& other);
    std::shared_ptr<EventMsgView> FindView(const std::string& name,
                                           const std::unique_ptr<CommonFilter>& filter, std::uint8_t& code);

    std::string bagPath_;
    std::shared_ptr<TixBagFile> bagFile_;
    std::shared_ptr<EventMsgView> allView_;
    std::map<TixReaderIndex, std::shared_ptr<EventMsgView>> eventViews_;
    std::uint8_t status_{255};
    std::shared_ptr<ara::vandu::common::log::Log> logger_;
    TixBagInfo bagInfo_;
    mutable std::mutex mutex_;
    // Set, under mutex_, on both readers when a copy shares bagFile_ (a file
    // that changed since it was read); from then on every payload read takes
    // the bag's own lock. A bag that was never shared is only ever reached
    // under this reader's mutex_, and is read without it.
    mutable bool bagShared_{false};
};

}  // namespace tixbag
}  // namespace tix

#endif
