/*
 * Reads messages back from a bag, either through one view over all events or through a separate
 * view for each combination of event name, domain and address. Init() has to succeed first: it
 * parses the file, fills bagInfo_ and builds the views, and until then reads return 255. Each view
 * keeps its own position, so sequential reads of one event do not move the others. Public calls
 * hold mutex_ while the helpers rely on it being held. A copied reader opens the file again where
 * it can, and otherwise shares the open bag with its source.
 */
#include "tix/tixbag/tix_bag_reader.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "bag_block.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {

// Orders by event name, then domain, then address, so the same event on two domains or two
// addresses gets two entries in eventViews_.
bool TixBagReader::TixReaderIndex::operator<(const TixReaderIndex& o) const {
    return std::tie(eventName_, domainId_, ip_) < std::tie(o.eventName_, o.domainId_, o.ip_);
}

// The copied iterator is tied to the view of the other object. Rebinding points it to this
// object's own view, and without that it would depend on the lifetime of the source.
TixBagReader::EventMsgView::EventMsgView(const EventMsgView& other) : view_(other.view_), iter_(other.iter_) {
    iter_.Rebind(&view_);
}

TixBagReader::EventMsgView& TixBagReader::EventMsgView::operator=(const EventMsgView& other) {
    if (this != &other) {
        view_ = other.view_;
        iter_ = other.iter_;
        iter_.Rebind(&view_);
    }
    return *this;
}

TixBagReader::TixBagReader(const std::string& bagPath) : bagPath_(bagPath) {
    TixLog::InitLog();
    logger_ = TixLog::GetInstance();
}

// Only the source is locked, since no other thread can know the new object yet. The members are
// copied before the helper runs, because it opens bagPath_ and builds the views from bagInfo_.
TixBagReader::TixBagReader(const TixBagReader& other) {
    std::lock_guard<std::mutex> lock(other.mutex_);
    bagPath_ = other.bagPath_;
    status_ = other.status_;
    logger_ = other.logger_;
    bagInfo_ = other.bagInfo_;
    CopyCtorToMakeEventViews(other);
}

TixBagReader& TixBagReader::operator=(const TixBagReader& other) {
    // Has to come before the lock, which would otherwise be asked to take the same mutex twice.
    if (this == &other) {
        return *this;
    }
    // Takes both mutexes without deadlock, even if two threads assign a = b and b = a at the same
    // time.
    std::scoped_lock lock(mutex_, other.mutex_);
    bagPath_ = other.bagPath_;
    status_ = other.status_;
    logger_ = other.logger_;
    bagInfo_ = other.bagInfo_;
    CopyCtorToMakeEventViews(other);
    return *this;
}

// Gives the copy its bag and views in one of two ways. If the path still leads to the same bag,
// the copy gets its own file object and new views that start at the first message. Otherwise it
// shares the source's file object and copies its views together with their current positions. The
// caller holds the lock of the source.
void TixBagReader::CopyCtorToMakeEventViews(const TixBagReader& other) {
    allView_.reset();
    eventViews_.clear();
    bagFile_.reset();
    bagShared_ = false;
    // A source that is not ready has no views to copy. The copied status_ makes reads on this
    // reader fail too, and if it is 255, Init() can still be called on the copy.
    if (other.status_ != 0) {
        return;
    }
    auto fresh = std::make_shared<TixBagFile>();
    // The comparison must precede the reuse of the parse result, which describes the source's file
    // and would not fit another file now found under that path.
    if (fresh->OpenToReadBagFile(bagPath_) && fresh->CheckIsSameBag(*other.bagFile_)) {
        TixLog::Verbose() << "Open the same bag file, will use new file point[bagPath=" << bagPath_ << "]";
        fresh->CopyOtherBagFileReadResult(*other.bagFile_);
        bagFile_ = fresh;
        MakeEventViews();
        return;
    }
    TixLog::Verbose() << "Bag file has change, will use the same file point";
    bagFile_ = other.bagFile_;
    // Set on both readers, because each locks only its own mutex_ while both now use one file
    // object. The flag makes Convert() avoid the reads meant for a bag with a single user.
    bagShared_ = true;
    other.bagShared_ = true;
    allView_ = other.allView_ ? std::make_shared<EventMsgView>(*other.allView_) : nullptr;
    for (const auto& entry : other.eventViews_) {
        eventViews_.emplace(entry.first, std::make_shared<EventMsgView>(*entry.second));
    }
}

// Opens the file on the first call and returns the remembered status after that, so a failure with
// status 1 or 6 is not retried. Status 255 means that no result is fixed yet; it also stays after
// an open result not handled below.
std::uint8_t TixBagReader::Init() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ != 255) {
        return status_;
    }
    bagFile_ = std::make_shared<TixBagFile>();
    TixLog::Verbose() << "Start to open and parse bag file[bagPath=" << bagPath_ << "]";
    const std::int32_t r = bagFile_->OpenRead(bagPath_);
    if (r == -2) {
        status_ = 6;
        TixLog::Error() << "Decompressor init failed and open the bag file fail[bagPath=" << bagPath_ << "]";
    } else if (r == -1) {
        status_ = 1;
        TixLog::Error() << "Open the bag file fail[bagPath=" << bagPath_ << "]";
    } else if (r == 0) {
        BagFileHeadInfo info;
        info.path = bagPath_;
        if (!bagFile_->GetFileHeaderInfo(info)) {
            status_ = 1;
            TixLog::Error() << "Get bag info fail[bagPath=" << bagPath_ << "]";
        } else {
            GetBagInfoAndMakeViews(info);
            status_ = 0;
            TixLog::Info() << "Open the bag file successfully[bagPath=" << bagPath_ << "]";
        }
    }
    return status_;
}

TixBagReader::TixBagInfo TixBagReader::GetBagInfo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bagInfo_;
}

void TixBagReader::GetBagInfoAndMakeViews(const BagFileHeadInfo& info) {
    bagInfo_.version_ = info.version;
    bagInfo_.msgCount_ = info.messageCount;
    bagInfo_.beginTime_ = info.beginTime;
    bagInfo_.endTime_ = info.endTime;
    bagInfo_.fileSize_ = info.fileSize;
    bagInfo_.compression_ = static_cast<std::int32_t>(info.compression);
    bagInfo_.eventInfos_.clear();
    bagInfo_.multiEventInfos_.clear();
    for (const auto& entry : info.allMessageInfos) {
        const auto& m = entry.second;
        TixEventInfo e;
        e.dataType_ = m.dataType;
        e.msgCount_ = m.msgCount;
        // Only driver type 0 has a domain of its own. The others get 1000, the same value that
        // FindView() takes in a filter to mean that no domain was chosen.
        if (m.driverType == 1) {
            e.driverType_ = 1;
            e.domainId_ = 1000;
        } else if (m.driverType == 0) {
            e.driverType_ = 0;
            e.domainId_ = m.domainId;
        } else {
            e.driverType_ = -1;
            e.domainId_ = 1000;
        }
        e.ip_ = m.ip;
        // If a name occurs more than once, eventInfos_ keeps the last entry, while
        // multiEventInfos_ keeps them all. FindView() needs the latter to notice an ambiguous
        // name.
        bagInfo_.eventInfos_[entry.first] = e;
        bagInfo_.multiEventInfos_.emplace(entry.first, e);
    }
    MakeEventViews();
}

// Builds all views from bagInfo_ and bagFile_, which both have to be set before. Each iterator is
// placed at the start, so calling this again resets the reading positions.
void TixBagReader::MakeEventViews() {
    allView_ = std::make_shared<EventMsgView>();
    allView_->view_.AddQuery(*bagFile_, bagInfo_.beginTime_, bagInfo_.endTime_);
    allView_->view_.Size();
    allView_->iter_ = allView_->view_.Begin();
    eventViews_.clear();
    // Versions are stored as major * 100 + minor * 10, so 230 is version 2.3. Older bags are
    // queried with an empty address, and FindView() likewise takes no address from the entry for
    // them.
    const bool byAddress = bagFile_->GetVersion() >= 230;
    for (const auto& entry : bagInfo_.multiEventInfos_) {
        TixReaderIndex key{entry.first, entry.second.domainId_, entry.second.ip_};
        // Entries with the same name, domain and address would lead to the same query, so one view
        // serves them all.
        if (eventViews_.count(key) != 0) {
            continue;
        }
        // The key holds the address, so the view is selected by it too.
        auto view = std::make_shared<EventMsgView>();
        TixEventQuery query({entry.first}, {}, byAddress ? entry.second.ip_ : "", entry.second.domainId_);
        view->view_.AddQuery(*bagFile_, query, bagInfo_.beginTime_, bagInfo_.endTime_);
        view->view_.Size();
        view->iter_ = view->view_.Begin();
        eventViews_.emplace(std::move(key), std::move(view));
    }
}

namespace {

using Logger = std::shared_ptr<ara::vandu::common::log::Log>;

// The outcome of a payload read that did not deliver, logged out of the
// way of the reads that do.
[[gnu::noinline, gnu::cold]] std::uint8_t Failed(std::int32_t r, std::uint32_t length) {
    // Turns a failed read into a result code: 6 for a decompression error, 255 for other errors. r
    // is zero here only if the read itself worked but the payload was marked invalid, which gives
    // 4.
    if (r == -4) {
        TixLog::Error() << "Failed to decompress chunk data to stream";
        return 6;
    }
    if (r != 0) {
        return 255;
    }
    TixLog::Warn() << "Read invalid buff[len=" << length << "]";
    return 4;
}

// The lines of a read, out of the way of the reads themselves.
[[gnu::noinline, gnu::cold]] void LogRead(const TixBagReader::EventMsg& out) {
    TixLog::Verbose() << "Read data successfully[eventName=" << out.eventName_
                      << ", timeStamp=" << out.timeStamp_ << ", buffSize=" << out.data_.size() << "]";
}

[[gnu::noinline, gnu::cold]] std::uint8_t NotReady() {
    TixLog::Verbose() << "Init fail, can not read event msg";
    return 255;
}

[[gnu::noinline, gnu::cold]] std::uint8_t AtEnd() {
    TixLog::Verbose() << "Already read the last msg, ignore...";
    return 4;
}

// The steps of one read: the payload of index in bag, then its time and
// event name. Inline, so that a sequential read is one call into the bag.
[[gnu::always_inline]] inline std::uint8_t Convert(TixBagReader::EventMsg& out, const Connection& connection,
                                                   const MessageIndex& index, TixBagFile& bag,
                                                   std::uint32_t length, bool alone, const Logger& logger) {
    // A payload already in the bag's block is copied from there; any other
    // goes through the bag's read, which checks it the same way.
    std::uint32_t n = 0;
    // The shortcut is taken only if no other reader uses this bag, as the bytes are copied
    // straight out of the bag's own block. A null result simply means that the regular read is
    // needed.
    const std::uint8_t* from = alone ? bag.PlainPayloadInBlock(index, length, n) : nullptr;
    if (from != nullptr) {
        if (out.data_.size() != n) {
            out.data_.resize(n);
        }
        std::memcpy(out.data_.data(), from, n);
    } else {
        bool valid = true;
        const std::int32_t r = alone ? bag.ReadMsgDataAlone(index, out.data_, length, valid)
                                     : bag.ReadMsgData(index, out.data_, length, valid);
        // Returns before the time and name are set, so after a failure out still carries those of
        // its previous message and should not be used.
        if (r != 0 || !valid) {
            return Failed(r, length);
        }
    }
    out.timeStamp_ = index.time;
    // A name of the same length (the caller reusing its record) is copied
    // over in place.
    const std::string& event = connection.event;
    if (out.eventName_.size() == event.size()) {
        std::copy(event.begin(), event.end(), out.eventName_.begin());
    } else {
        out.eventName_ = event;
    }
    // Asked first, so that a message read with the level off builds no line.
    if (logger && logger->IsEnabled(ara::vandu::common::log::LogLevel::kVerbose)) {
        LogRead(out);
    }
    return 0;
}

// Reads the message at the view's position and tells whether more follow: three good messages give
// 2, 2, 3, and a further call gives 4. A failed read has used up its message as well, so the next
// call continues with the one after it. If the last message fails, its error code is returned
// instead of 3.
[[gnu::always_inline]] inline std::uint8_t Next(TixBagReader::EventMsg& out, TixBagReader::EventMsgView& view,
                                                std::uint32_t length, bool alone, const Logger& logger) {
    const Connection* connection = nullptr;
    const MessageIndex* index = nullptr;
    TixBagFile* bag = nullptr;
    // The view steps on before the read, as it would after a failed one;
    // it takes nothing only at its end.
    if (!view.iter_.Take(connection, index, bag)) {
        return AtEnd();
    }
    // Asked while the step is at hand; the read does not move the view.
    const bool last = view.iter_.IsEnd();
    const std::uint8_t r = Convert(out, *connection, *index, *bag, length, alone, logger);
    if (r != 0) {
        return r;
    }
    return last ? 3 : 2;
}

}  // namespace

// Used for reads by position. Success is 0 here, not the 2 or 3 of a sequential read, because no
// view is advanced.
std::uint8_t TixBagReader::ChangeToEventMsg(EventMsg& out, const TixMsgEntity& entity, std::uint32_t length) {
    // The entity holds its own copy of the index.
    return Convert(out, entity.GetConnection(), entity.GetIndex(), entity.GetBag(), length, !bagShared_,
                   logger_);
}

std::uint8_t TixBagReader::GetNextEventMsg(EventMsg& out, EventMsgView& view, std::uint32_t length) {
    return Next(out, view, length, !bagShared_, logger_);
}

std::uint8_t TixBagReader::ReadEventMsg(EventMsg& out, std::uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ != 0) {
        return NotReady();
    }
    return Next(out, *allView_, length, !bagShared_, logger_);
}

std::shared_ptr<TixBagReader::EventMsgView> TixBagReader::FindView(
    const std::string& name, const std::unique_ptr<CommonFilter>& filter, std::uint8_t& code) {
    const auto count = bagInfo_.multiEventInfos_.count(name);
    if (count >= 2 && !filter) {
        code = 7;
        return nullptr;
    }
    const auto first = bagInfo_.multiEventInfos_.find(name);
    if (first == bagInfo_.multiEventInfos_.end()) {
        code = 5;
        return nullptr;
    }
    TixReaderIndex key;
    key.eventName_ = name;
    key.domainId_ = filter && filter->domainId_ != 1000 ? filter->domainId_ : first->second.domainId_;
    if (filter && !filter->networkIP_.empty()) {
        key.ip_ = filter->networkIP_;
    } else if (bagFile_->GetVersion() >= 230) {
        key.ip_ = first->second.ip_;
    }
    const auto found = eventViews_.find(key);
    if (found == eventViews_.end()) {
        code = 5;
        return nullptr;
    }
    return found->second;
}

std::uint8_t TixBagReader::ReadEventMsg(const std::string& name, EventMsg& out, std::uint32_t length,
                                        std::unique_ptr<CommonFilter> filter) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ != 0) {
        return NotReady();
    }
    std::uint8_t code = 0;
    const auto view = FindView(name, filter, code);
    if (!view) {
        return code;
    }
    return GetNextEventMsg(out, *view, length);
}

// Reads one message by its number within the event, counting from 1. It works on a fresh iterator,
// so the position of sequential reads stays where it is. An ambiguous name is reported before a
// bad position.
std::uint8_t TixBagReader::ReadEventMsg(const std::string& name, std::uint32_t pos, EventMsg& out,
                                        std::uint32_t length, std::unique_ptr<CommonFilter> filter) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ != 0) {
        return NotReady();
    }
    if (bagInfo_.multiEventInfos_.count(name) >= 2 && !filter) {
        return 7;
    }
    // Zero must be refused here, since pos - 1 below is unsigned and would wrap to the largest
    // value.
    if (pos == 0 || bagInfo_.multiEventInfos_.count(name) == 0) {
        return 5;
    }
    std::uint8_t code = 0;
    const auto view = FindView(name, filter, code);
    if (!view) {
        return code;
    }
    // Counted from the start of the selected view, within its size.
    if (pos > view->view_.Size()) {
        return 5;
    }
    // Turns the number into an offset from the start: in a view of 10 messages, 10 becomes offset
    // 9, and 11 has been refused above.
    const auto entity = view->view_.Begin().GetPosValue(pos - 1);
    if (!entity) {
        return 5;
    }
    return ChangeToEventMsg(out, *entity, length);
}

}  // namespace tixbag
}  // namespace tix
