#ifndef TIX_TIXBAG_TIX_VIEW_H
#define TIX_TIXBAG_TIX_VIEW_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tix/tixbag/tix_bag_file.h"

namespace tix {
namespace tixbag {

// A connection predicate with a time window (both ends inclusive).
class TixQuery {
  public:
    using Predicate = std::function<bool(const Connection&)>;
    TixQuery(Predicate predicate, std::uint64_t startTime, std::uint64_t endTime)
        : predicate_(std::move(predicate)), startTime_(startTime), endTime_(endTime) {}
    bool operator()(const Connection& c) const { return predicate_(c); }
    std::uint64_t GetStartTime() const { return startTime_; }
    std::uint64_t GetEndTime() const { return endTime_; }

  private:
    Predicate predicate_;
    std::uint64_t startTime_;
    std::uint64_t endTime_;
};

class TixTrueQuery : public TixQuery {
  public:
    TixTrueQuery(std::uint64_t startTime, std::uint64_t endTime)
        : TixQuery([](const Connection&) { return true; }, startTime, endTime) {}
};

// A query bound to one bag; the bag must outlive every view using it.
struct TixBagQuery {
    TixBagQuery(TixBagFile& bag, TixQuery query) : bag_(bag), query_(std::move(query)) {}
    TixBagFile& bag_;
    TixQuery query_;
};

// The selected messages of one connection.
struct MessageRange {
    MessageIndexList::const_iterator begin_;
    MessageIndexList::const_iterator end_;
    const Connection* connection_;
    std::shared_ptr<TixBagQuery> bagQuery_;
};

// One selected message; reads its payload on request.
class TixMsgEntity {
  public:
    TixMsgEntity(const Connection& connection, const MessageIndex& index, TixBagFile& bag)
        : connection_(&connection), index_(index), bag_(&bag) {}
    // 0, -2 or -4 (the bag's payload read); size 0 = the whole payload.
    std::int32_t WriteMsg(TixBuffer& buffer, std::uint32_t size = 0) const;
    // The same read into out (see TixBagFile::ReadMsgData).
    // alone: nothing but the caller reaches the bag (see
    // TixBagFile::ReadMsgDataAlone).
    std::int32_t ReadMsg(std::vector<std::uint8_t>& out, std::uint32_t size, bool& valid,
                         bool alone = false) const {
        return alone ? bag_->ReadMsgDataAlone(index_, out, size, valid)
                     : bag_->ReadMsgData(index_, out, size, valid);
    }
    bool GetMsgSize(std::uint32_t& size) const;
    std::uint64_t GetTime() const { return index_.time; }
    const std::string& GetEvent() const { return connection_->event; }
    const std::string& GetRecordingEvent() const { return connection_->recordingName; }
    const std::string& GetDataType() const { return connection_->type; }
    const Connection& GetConnection() const { return *connection_; }
    const MessageIndex& GetIndex() const { return index_; }
    TixBagFile& GetBag() const { return *bag_; }
    std::uint32_t GetBagVersion() const { return bag_->GetVersion(); }

  private:
    const Connection* connection_;
    MessageIndex index_;
    TixBagFile* bag_;
};

// The selected messages of one or more bags, walked in time order.
class TixView {
  public:
    class Iterator {
      public:
        Iterator() = default;
        explicit Iterator(const TixView* view);
        // The current message; null at the end.
        std::shared_ptr<TixMsgEntity> Value();
        std::shared_ptr<TixMsgEntity> Dereference() { return Value(); }
        // The current message without allocating; false at the end.
        bool Current(const Connection*& connection, const MessageIndex*& index, TixBagFile*& bag) const {
            if (live_ == 0) {
                return false;
            }
            const Helper& top = helpers_[top_];
            connection = top.connection_;
            index = &*top.iter_;
            bag = top.bag_;
            return true;
        }
        std::uint64_t BeginTime();
        // True when as many steps were taken as the view's last Size().
        bool IsEnd() const { return view_ == nullptr || pos_ >= view_->size_ || live_ == 0; }
        // Steps on; false at the end or without a view. Defined here: it
        // runs once per message read.
        bool Increase() {
            if (view_ == nullptr) {
                NoView();
                return false;
            }
            if (live_ == 0) {
                return false;
            }
            Step();
            return true;
        }
        // Current, then Increase, in one pass: false at the end. Inlined
        // into the reader's loop: it runs once per message read.
        [[gnu::always_inline]] bool Take(const Connection*& connection, const MessageIndex*& index,
                                         TixBagFile*& bag) {
            if (IsEnd()) {
                return false;
            }
            const Helper& top = helpers_[top_];
            connection = top.connection_;
            index = &*top.iter_;
            bag = top.bag_;
            Step();
            return true;
        }
        // The message n steps further in time order, without moving; null
        // when there is none.
        std::shared_ptr<TixMsgEntity> GetPosValue(std::uint32_t n) const;
        // Points the iterator at another view with the same ranges (a copy).
        void Rebind(const TixView* view) { view_ = view; }

      private:
        // One range of the view, in range order: its current entry, its end,
        // the time of the current entry, and the range's connection and bag.
        struct Helper {
            MessageIndexList::const_iterator iter_;
            MessageIndexList::const_iterator end_;
            std::uint64_t time_;
            const Connection* connection_;
            TixBagFile* bag_;
        };
        // Up to this many ranges the earliest is picked by a scan of their
        // times; more go through a heap.
        static constexpr std::uint32_t kScanRanges = 8;
        // Merge order of two helpers: by time, then by range order.
        bool Earlier(std::uint32_t a, std::uint32_t b) const {
            const std::uint64_t ta = helpers_[a].time_;
            const std::uint64_t tb = helpers_[b].time_;
            return ta != tb ? ta < tb : a < b;
        }
        void Populate();
        // The current helper moves on (one is left); the entry it leaves
        // stays where it is in its index list.
        [[gnu::always_inline]] void Step() {
            if (scan_) {
                StepScan();
            } else {
                StepHeap();
            }
            ++pos_;
        }
        // The scan: the live helpers in range order, their current times
        // beside them; the first of the earliest times wins, which is range
        // order among equal times.
        [[gnu::always_inline]] void StepScan() {
            Helper& top = helpers_[top_];
            ++top.iter_;
            std::uint32_t n = live_;
            if (top.iter_ == top.end_) {
                DropScanned();
                n = live_;
                if (n == 0) {
                    return;
                }
            } else {
                times_[topAt_] = top.iter_->time;
            }
            std::uint32_t best = 0;
            std::uint64_t bestTime = times_[0];
            for (std::uint32_t i = 1; i < n; ++i) {
                if (times_[i] < bestTime) {
                    bestTime = times_[i];
                    best = i;
                }
            }
            topAt_ = best;
            top_ = order_[best];
        }
        void DropScanned();
        [[gnu::always_inline]] void StepHeap() {
            Helper& top = helpers_[heap_.front()];
            ++top.iter_;
            if (top.iter_ == top.end_) {
                heap_.front() = heap_.back();
                heap_.pop_back();
                live_ = static_cast<std::uint32_t>(heap_.size());
            } else {
                top.time_ = top.iter_->time;
            }
            SiftDown();
            if (live_ != 0) {
                top_ = heap_.front();
            }
        }
        static void NoView();
        // Restores the heap after the front helper moved on: one pass down
        // from the front, which ends at once while the front is still the
        // earliest.
        [[gnu::always_inline]] void SiftDown() {
            const std::size_t n = heap_.size();
            std::uint32_t* heap = heap_.data();
            const Helper* helpers = helpers_.data();
            // The front is held aside and the earlier child moves up into
            // the hole until the front fits there.
            const std::uint32_t moving = n == 0 ? 0 : heap[0];
            const std::uint64_t time = n == 0 ? 0 : helpers[moving].time_;
            std::size_t at = 0;
            for (;;) {
                std::size_t child = 2 * at + 1;
                if (child >= n) {
                    break;
                }
                std::uint32_t c = heap[child];
                std::uint64_t ct = helpers[c].time_;
                if (child + 1 < n) {
                    const std::uint32_t r = heap[child + 1];
                    const std::uint64_t rt = helpers[r].time_;
                    if (rt < ct || (rt == ct && r < c)) {
                        c = r;
                        ct = rt;
                        ++child;
                    }
                }
                if (!(ct < time || (ct == time && c < moving))) {
                    break;
                }
                heap[at] = c;
                at = child;
            }
            if (n != 0) {
                heap[at] = moving;
            }
        }

        const TixView* view_{nullptr};
        std::uint64_t pos_{0};
        // The helpers with entries left, and the one holding the earliest.
        std::uint32_t live_{0};
        std::uint32_t top_{0};
        bool scan_{true};
        // Value()'s entity, made at step entityAt_; one of an earlier step
        // is made again.
        std::shared_ptr<TixMsgEntity> entity_;
        std::uint64_t entityAt_{0};
        std::vector<Helper> helpers_;
        // Scan: at i the i-th live helper (range order) and its current
        // time; topAt_ is where top_ stands.
        std::uint32_t topAt_{0};
        std::uint32_t order_[kScanRanges]{};
        std::uint64_t times_[kScanRanges]{};
        // Heap: the live helpers' indexes as a min-heap, the earliest at the
        // front. Only indexes move, the helpers stay put.
        std::vector<std::uint32_t> heap_;
    };

    void AddQuery(TixBagFile& bag, std::uint64_t startTime, std::uint64_t endTime);
    void AddQuery(TixBagFile& bag, const TixQuery::Predicate& predicate, std::uint64_t startTime,
                  std::uint64_t endTime);
    // Number of selected messages (0xFFFFFFFF when it does not fit), kept for IsEnd.
    std::uint32_t Size();
    std::uint64_t GetBeginTime() const;
    std::uint64_t GetEndTime() const;
    std::vector<std::reference_wrapper<const Connection>> GetConnections() const;
    Iterator Begin() const { return Iterator(this); }
    static std::shared_ptr<TixMsgEntity> CreateMsgEntity(const Connection& connection,
                                                         const MessageIndex& index, TixBagFile& bag) {
        return std::make_shared<TixMsgEntity>(connection, index, bag);
    }

  private:
    void UpdateQueries(const std::shared_ptr<TixBagQuery>& bagQuery);

    std::vector<std::shared_ptr<MessageRange>> ranges_;
    std::vector<std::shared_ptr<TixBagQuery>> queries_;
    std::uint64_t size_{0};
};

// Connection predicate of replay and extraction.
class TixEventQuery {
  public:
    TixEventQuery(std::vector<std::string> events, std::vector<std::string> skipEvents, std::string networkIP,
                  std::uint16_t domainId)
        : events_(std::move(events)),
          skipEvents_(std::move(skipEvents)),
          networkIP_(std::move(networkIP)),
          domainId_(domainId) {}
    explicit TixEventQuery(const std::string& event) : events_{event}, domainId_(1000) {}

    bool operator()(const Connection& connection) const;
    bool IsSkipEvent(const Connection& connection) const;
    bool CheckEventIndex(const Connection& connection) const;

  private:
    std::vector<std::string> events_;
    std::vector<std::string> skipEvents_;
    std::string networkIP_;
    std::uint16_t domainId_;
};

// Maps recorded time to the replaying clock at a play rate.
class TixTimeTranslator {
  public:
    using TimePoint = std::uint64_t;  // steady-clock milliseconds
    void SetTimeRate(double rate);
    void SetBagStartTime(std::uint64_t t) { bagStartTime_ = t; }
    void SetSysClockStartTime(TimePoint t) { sysClockStartTime_ = t; }
    void ShiftSysClock(std::int64_t ms) { sysClockStartTime_ += static_cast<std::uint64_t>(ms); }
    TimePoint Translate(std::uint64_t t) const;
    double GetTimeRate() const { return timeRate_; }

  private:
    double timeRate_{1.0};
    std::uint64_t bagStartTime_{0};
    TimePoint sysClockStartTime_{0};
};

}  // namespace tixbag
}  // namespace tix

#endif
