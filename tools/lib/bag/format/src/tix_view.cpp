/*
 * Presents messages from one or more bags as a single sequence in time order. AddQuery turns the
 * connections its predicate accepts into ranges of index entries, and the iterator merges these
 * ranges by offering the earliest entry, building a TixMsgEntity for it on demand. Ranges hold
 * iterators and pointers into the bag's own containers, so those must stay alive and unchanged
 * while the view is in use. An event filter usable as a predicate and a conversion from bag time
 * to clock time complete the set.
 */
#include "tix/tixbag/tix_view.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {

std::int32_t TixMsgEntity::WriteMsg(TixBuffer& buffer, std::uint32_t size) const {
    return bag_->ReadMsgDataIntoStream(index_, buffer, size);
}

bool TixMsgEntity::GetMsgSize(std::uint32_t& size) const {
    if (!bag_->ReadMsgDataSize(index_, size)) {
        TixLog::Error() << "TixMsgEntity read message data size failed!";
        return false;
    }
    return true;
}

// ---- view ----

void TixView::AddQuery(TixBagFile& bag, std::uint64_t startTime, std::uint64_t endTime) {
    AddQuery(
        bag, [](const Connection&) { return true; }, startTime, endTime);
}

void TixView::AddQuery(TixBagFile& bag, const TixQuery::Predicate& predicate, std::uint64_t startTime,
                       std::uint64_t endTime) {
    auto q = std::make_shared<TixBagQuery>(bag, TixQuery(predicate, startTime, endTime));
    queries_.push_back(q);
    UpdateQueries(q);
}

void TixView::UpdateQueries(const std::shared_ptr<TixBagQuery>& bagQuery) {
    const auto& indexes = bagQuery->bag_.GetMessageIndexes();
    for (const auto& entry : bagQuery->bag_.GetConnections()) {
        if (!bagQuery->query_(entry.second)) {
            continue;
        }
        const auto found = indexes.find(entry.first);
        if (found == indexes.end()) {
            continue;
        }
        const auto& list = found->second;
        MessageIndex lo;
        lo.time = bagQuery->query_.GetStartTime();
        MessageIndex hi;
        hi.time = bagQuery->query_.GetEndTime();
        const auto b = std::lower_bound(list.begin(), list.end(), lo);
        // Searching from b, not from the start of the list, gives an empty range when the end time
        // lies before the start time. The list must already be sorted for both searches.
        const auto e = std::upper_bound(b, list.end(), hi);
        // GetBeginTime, GetEndTime and Populate read a range's first or last entry without a
        // check, so an empty range must not be stored.
        if (b == e) {
            continue;
        }
        ranges_.push_back(std::make_shared<MessageRange>(MessageRange{b, e, &entry.second, bagQuery}));
    }
}

// A message matched by two queries counts twice, as each query adds its own ranges. size_ keeps
// the full total, while the result stops at UINT32_MAX.
std::uint32_t TixView::Size() {
    std::uint64_t total = 0;
    for (const auto& r : ranges_) {
        total += static_cast<std::uint64_t>(r->end_ - r->begin_);
    }
    size_ = total;
    return total > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(total);
}

// Looks at first entries alone, relying on sorted ranges. Without ranges this gives UINT64_MAX and
// GetEndTime gives 0, so begin lies after end.
std::uint64_t TixView::GetBeginTime() const {
    std::uint64_t t = UINT64_MAX;
    for (const auto& r : ranges_) {
        t = std::min(t, r->begin_->time);
    }
    return t;
}

std::uint64_t TixView::GetEndTime() const {
    std::uint64_t t = 0;
    for (const auto& r : ranges_) {
        t = std::max(t, std::prev(r->end_)->time);
    }
    return t;
}

std::vector<std::reference_wrapper<const Connection>> TixView::GetConnections() const {
    std::vector<std::reference_wrapper<const Connection>> out;
    for (const auto& r : ranges_) {
        out.emplace_back(*r->connection_);
    }
    return out;
}

// ---- iterator ----

TixView::Iterator::Iterator(const TixView* view) : view_(view) {
    Populate();
}

void TixView::Iterator::Populate() {
    helpers_.clear();
    heap_.clear();
    live_ = 0;
    top_ = 0;
    topAt_ = 0;
    if (view_ == nullptr) {
        NoView();
        return;
    }
    helpers_.reserve(view_->ranges_.size());
    for (const auto& r : view_->ranges_) {
        helpers_.push_back(Helper{r->begin_, r->end_, r->begin_->time, r->connection_, &r->bagQuery_->bag_});
    }
    const auto n = static_cast<std::uint32_t>(helpers_.size());
    live_ = n;
    // Few ranges are kept in flat arrays and scanned; more go into a heap. order_ and times_ need
    // room for kScanRanges entries.
    scan_ = n <= kScanRanges;
    if (scan_) {
        for (std::uint32_t i = 0; i < n; ++i) {
            order_[i] = i;
            times_[i] = helpers_[i].time_;
            // Strictly less, so on equal times the range added first wins: times 5, 3, 3 pick
            // index 1.
            if (times_[i] < times_[topAt_]) {
                topAt_ = i;
            }
        }
        top_ = topAt_;
        return;
    }
    heap_.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        heap_.push_back(i);
    }
    // make_heap puts the largest element in front; swapping the arguments of Earlier makes that
    // the earliest one.
    std::make_heap(heap_.begin(), heap_.end(),
                   [this](std::uint32_t a, std::uint32_t b) { return Earlier(b, a); });
    top_ = heap_.front();
}

// Closes the gap at topAt_ by shifting, which keeps the remaining ranges in order: 0, 1, 2, 3 with
// topAt_ 1 becomes 0, 2, 3. top_ and topAt_ are not updated here.
void TixView::Iterator::DropScanned() {
    for (std::uint32_t i = topAt_ + 1; i < live_; ++i) {
        order_[i - 1] = order_[i];
        times_[i - 1] = times_[i];
    }
    --live_;
}

void TixView::Iterator::NoView() {
    TixLog::Error() << "TixView Iterator Populate function failed!";
}

std::shared_ptr<TixMsgEntity> TixView::Iterator::Value() {
    if (live_ == 0) {
        return nullptr;
    }
    if (!entity_ || entityAt_ != pos_) {
        const Helper& top = helpers_[top_];
        entity_ = CreateMsgEntity(*top.connection_, *top.iter_, *top.bag_);
        entityAt_ = pos_;
    }
    return entity_;
}

std::uint64_t TixView::Iterator::BeginTime() {
    const auto e = Value();
    return e ? e->GetTime() : 0;
}

// Steps a copy n times, so this iterator does not move; n = 0 gives the current message. Dropping
// the copied entity makes the copy build its own instead of sharing.
std::shared_ptr<TixMsgEntity> TixView::Iterator::GetPosValue(std::uint32_t n) const {
    Iterator probe = *this;
    probe.entity_.reset();
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!probe.Increase()) {
            return nullptr;
        }
    }
    if (probe.live_ == 0) {
        return nullptr;
    }
    return probe.Value();
}

// ---- event query ----

namespace {
bool Contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}
}  // namespace

// An empty events_ accepts any name, but a name in skipEvents_ is refused even if events_ lists
// it.
bool TixEventQuery::operator()(const Connection& connection) const {
    if (!events_.empty() && !Contains(events_, connection.event)) {
        return false;
    }
    if (Contains(skipEvents_, connection.event)) {
        return false;
    }
    return CheckEventIndex(connection);
}

bool TixEventQuery::IsSkipEvent(const Connection& connection) const {
    return Contains(skipEvents_, connection.event);
}

// A domainId_ of 1000 switches the domain test off, an empty networkIP_ the address test. Driver 0
// is compared by its DDS info, 1 by its SOME/IP info; other drivers pass both tests.
bool TixEventQuery::CheckEventIndex(const Connection& connection) const {
    const auto driver = static_cast<std::uint16_t>(connection.driverType);
    if (domainId_ != 1000 && driver == 0 && connection.eventInfo.ddsEventInfo.domainId != domainId_) {
        return false;
    }
    if (!networkIP_.empty()) {
        if (driver == 0 && connection.eventInfo.ddsEventInfo.networkIP != networkIP_) {
            return false;
        }
        if (driver == 1 && connection.eventInfo.someipEventInfo.networkIP != networkIP_) {
            return false;
        }
    }
    return true;
}

// ---- time ----

void TixTimeTranslator::SetTimeRate(double rate) {
    // A rate near zero, or NaN, is ignored and the old one stays, because Translate divides by it.
    if (std::fabs(rate) > DBL_EPSILON) {
        timeRate_ = rate;
    }
}

// Scales the time since the bag's start: start 1000, t 3000 and rate 2 give 1000 past
// sysClockStartTime_. In double, a t before the start turns negative instead of wrapping; with a
// positive rate the test below then yields the start time.
TixTimeTranslator::TimePoint TixTimeTranslator::Translate(std::uint64_t t) const {
    const double offset = (static_cast<double>(t) - static_cast<double>(bagStartTime_)) * (1.0 / timeRate_);
    if (!(offset > 0.0)) {
        return sysClockStartTime_;
    }
    return sysClockStartTime_ + static_cast<std::uint64_t>(offset);
}

}  // namespace tixbag
}  // namespace tix
