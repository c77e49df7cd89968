// Folding of the registry records that several daemons report.
//
// The per-record operations follow the passes step by step and are quadratic
// over a list. The entries (MergeEventInfo, MergeMethodInfo, MergeEntityInfo,
// MergeNoPub*Info) give the same result in one sweep per pass: every record's
// network segments and sameness keys are computed once, the first matching
// target is found through hashed buckets kept in list order, and the removed
// records are compacted once per pass.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {

namespace w = tix::wardend;
using tix::tixtools::utils::NetProcess;

namespace {

// The three predicates below split records without overlap: publisher online, publisher offline,
// no publisher at all. With an empty pub the isPubOnline flag is ignored. The passes rely on this
// split to keep targets and folded records apart.
template <typename Rec>
bool IsOnlinePub(const Rec& r) {
    return !r.pub.empty() && r.isPubOnline;
}
template <typename Rec>
bool IsOfflinePub(const Rec& r) {
    return !r.pub.empty() && !r.isPubOnline;
}
template <typename Rec>
bool IsSubOnly(const Rec& r) {
    return r.pub.empty();
}

// Returns a pointer into the map itself, so it holds only while that entry lives. A missing driver
// type gives null and, unlike operator[], inserts nothing.
template <typename Map>
const typename Map::mapped_type* Part(const Map& map, w::DriverType type) {
    const auto it = map.find(type);
    return it == map.end() ? nullptr : &it->second;
}

// Addresses are compared by network segment, not by host, so two daemons on one segment can report
// the same entity. netProcessPtr_ is dereferenced here and must be set before any key is built or
// any comparison runs.
std::string Segment(const std::string& ip, const std::string& mask) {
    return TixCommon::netProcessPtr_->TransToNetSegment(ip, mask);
}

bool Contains(const std::vector<w::TransportQos>& list, w::TransportQos value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Copies the entries in order and keeps duplicates. The two vectors must be different objects,
// because inserting a vector's own range into itself is undefined; the callers ensure this by
// never pairing a record with itself.
void Append(std::vector<ara::core::String>& to, const std::vector<ara::core::String>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Unambiguous concatenation of key parts.
class Key {
  public:
    // The length prefix keeps neighbouring texts apart: "ab" then "c" gives 2:ab1:c, while "a"
    // then "bc" gives 1:a2:bc. Plain joining would make both abc and mix up two entities.
    Key& Text(const std::string& s) {
        key_ += std::to_string(s.size());
        key_ += ':';
        key_ += s;
        return *this;
    }
    // The trailing comma ends the number, so 1 then 23 gives 1,23, and 12 then 3 gives 12,3,
    // instead of both reading 123.
    Key& Num(unsigned long long v) {
        key_ += std::to_string(v);
        key_ += ',';
        return *this;
    }
    // Moves the text out, so it has to be the last call on a Key.
    std::string Take() { return std::move(key_); }

  private:
    std::string key_;
};

// One shared part with an equal id is enough. This relation does not carry over: with A (notify
// 1), B (notify 1, setter 2) and C (setter 2), A matches B and B matches C, but A does not match
// C. It therefore cannot become a hash key and is checked pair by pair.
bool SameSomeipFieldPart(const w::SomeipFieldInfo& a, const w::SomeipFieldInfo& b) {
    if (a.hasNotify && b.hasNotify && a.notifyInfo.eventId == b.notifyInfo.eventId) {
        return true;
    }
    if (a.hasSetter && b.hasSetter && a.setterInfo.methodId == b.setterInfo.methodId) {
        return true;
    }
    return a.hasGetter && b.hasGetter && a.getterInfo.methodId == b.getterInfo.methodId;
}

// --- what the fast passes need to know of each record kind -----------------

struct EventTraits {
    using Rec = w::EventInfoWithPubSub;
    // Null means the record has no DDS entry. The key builders below dereference this result
    // unchecked, so they may be called only for records that have the part.
    static const w::DDSEventInfo* Dds(const Rec& r) {
        const auto* p = Part(r.eventRegisterInfo.driverEventInfo, w::DriverType::DDS);
        return p ? &p->ddsEventInfo : nullptr;
    }
    static const w::SomeipEventInfo* Someip(const Rec& r) {
        const auto* p = Part(r.eventRegisterInfo.driverEventInfo, w::DriverType::SOMEIP);
        return p ? &p->someipEventInfo : nullptr;
    }
    // Holds the same fields that CompareEventInfo compares for DDS, so equal keys mean the same
    // entity. A field added to one must be added to the other, or the entries and the single steps
    // will give different results.
    static std::string DdsKey(const Rec& r) {
        const auto& d = *Dds(r);
        return Key()
            .Num(d.serviceId)
            .Num(d.instanceId)
            .Text(d.topicName)
            .Text(Segment(d.networkIP, d.subnetMask))
            .Num(d.domainId)
            .Take();
    }
    static std::string SomeipKey(const Rec& r) {
        const auto& s = *Someip(r);
        return Key()
            .Num(s.serviceId)
            .Num(s.instanceId)
            .Text(Segment(s.networkIP, s.subnetMask))
            .Num(s.eventId)
            .Take();
    }
    // Leaves out the network segment, since this key serves records that meet on a transport other
    // than UDP. FoldNoneNetwork appends the transport number, which stays unambiguous because the
    // prefix ends with the comma of domainId.
    static std::string NoneNetPrefix(const Rec& r) {
        const auto& d = *Dds(r);
        return Key().Num(d.serviceId).Num(d.instanceId).Text(d.topicName).Num(d.domainId).Take();
    }
    // For events the key already holds every compared field, so a bucket hit needs no further
    // check.
    static bool DdsExtra(const Rec&, const Rec&) { return true; }
    static bool SomeipExtra(const Rec&, const Rec&) { return true; }
    static bool NoneNetExtra(const Rec&, const Rec&) { return true; }
};

struct MethodTraits {
    using Rec = w::MethodInfoWithPubSub;
    static const w::DDSMethodInfo* Dds(const Rec& r) {
        const auto* p = Part(r.methodRegisterInfo.driverMethodInfo, w::DriverType::DDS);
        return p ? &p->ddsMethodInfo : nullptr;
    }
    static const w::SomeipMethodInfo* Someip(const Rec& r) {
        const auto* p = Part(r.methodRegisterInfo.driverMethodInfo, w::DriverType::SOMEIP);
        return p ? &p->someipMethodInfo : nullptr;
    }
    // Service and instance ids come from the method's register info, which both drivers share, and
    // not from the driver part as with events. CompareMethodInfo reads them from the same place.
    static std::string DdsKey(const Rec& r) {
        const auto& d = *Dds(r);
        return Key()
            .Num(r.methodRegisterInfo.serviceId)
            .Num(r.methodRegisterInfo.instanceId)
            .Text(d.requestTopicName)
            .Text(d.replyTopicName)
            .Text(Segment(d.networkIP, d.subnetMask))
            .Num(d.domainId)
            .Take();
    }
    static std::string SomeipKey(const Rec& r) {
        const auto& s = *Someip(r);
        return Key()
            .Num(r.methodRegisterInfo.serviceId)
            .Num(r.methodRegisterInfo.instanceId)
            .Text(Segment(s.networkIP, s.subnetMask))
            .Num(s.methodId)
            .Take();
    }
    static std::string NoneNetPrefix(const Rec& r) {
        const auto& d = *Dds(r);
        return Key()
            .Num(r.methodRegisterInfo.serviceId)
            .Num(r.methodRegisterInfo.instanceId)
            .Text(d.requestTopicName)
            .Text(d.replyTopicName)
            .Num(d.domainId)
            .Take();
    }
    static bool DdsExtra(const Rec&, const Rec&) { return true; }
    static bool SomeipExtra(const Rec&, const Rec&) { return true; }
    static bool NoneNetExtra(const Rec&, const Rec&) { return true; }
};

struct FieldTraits {
    using Rec = w::FieldInfoWithPubSub;
    static const w::DDSFieldInfo* Dds(const Rec& r) {
        const auto* p = Part(r.fieldRegisterInfo.driverFieldInfo, w::DriverType::DDS);
        return p ? &p->ddsFieldInfo : nullptr;
    }
    static const w::SomeipFieldInfo* Someip(const Rec& r) {
        const auto* p = Part(r.fieldRegisterInfo.driverFieldInfo, w::DriverType::SOMEIP);
        return p ? &p->someipFieldInfo : nullptr;
    }
    // This key only narrows the candidates. The notify, setter and getter parts are left to
    // DdsExtra, because their sameness is not a plain equality of values.
    static std::string DdsKey(const Rec& r) {
        const auto& d = *Dds(r);
        return Key()
            .Num(d.serviceId)
            .Num(d.instanceId)
            .Num(d.domainId)
            .Text(Segment(d.networkIP, d.subnetMask))
            .Take();
    }
    static std::string SomeipKey(const Rec& r) {
        const auto& s = *Someip(r);
        return Key().Num(s.serviceId).Num(s.instanceId).Text(Segment(s.networkIP, s.subnetMask)).Take();
    }
    static std::string NoneNetPrefix(const Rec& r) {
        const auto& d = *Dds(r);
        return Key().Num(d.serviceId).Num(d.instanceId).Num(d.domainId).Take();
    }
    // Called only for pairs out of one DDS bucket, so both records are known to have the DDS part
    // and the dereferences hold.
    static bool DdsExtra(const Rec& a, const Rec& b) {
        return TixCommon::IsSameDDSFieldPart(*Dds(a), *Dds(b));
    }
    // Called only for pairs out of a SOMEIP bucket, where both records have that part.
    static bool SomeipExtra(const Rec& a, const Rec& b) {
        return SameSomeipFieldPart(*Someip(a), *Someip(b));
    }
    static bool NoneNetExtra(const Rec& a, const Rec& b) { return DdsExtra(a, b); }
};

// Sameness keys of one record, computed once per merge, when the record
// first takes part in a pass (a list of online publishers only needs none).
struct RecKeys {
    // Tells a slot that was never filled from one whose record has neither driver part; without it
    // such records would be examined again on every access.
    bool computed{false};
    bool hasDds{false};
    bool hasSomeip{false};
    std::string dds;
    std::string someip;
    // Filled only when hasDds is set, and lacks the transport number that has to follow it before
    // a lookup.
    std::string noneNetPrefix;
};

using Bucket = std::unordered_map<std::string, std::vector<std::size_t>>;
// The largest possible position, so in Find a std::min with a real position always picks the real
// one.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Keys are held by list position and read from the list by reference, so the list must outlive the
// table and any shift of records must be repeated here through Move and Resize. Folding changes
// only subs, which no key uses, so cached keys stay valid across passes.
template <typename Traits>
class RecKeyTable {
  public:
    using Rec = typename Traits::Rec;
    explicit RecKeyTable(const std::vector<Rec>& list) : list_(list) {}

    const RecKeys& operator[](std::size_t i) {
        // The table gets its full size on first use and then matches the list until the next
        // compaction. No resize happens within a pass, so references returned earlier in that pass
        // stay valid.
        if (keys_.size() != list_.size()) {
            keys_.resize(list_.size());
        }
        RecKeys& k = keys_[i];
        if (!k.computed) {
            const Rec& r = list_[i];
            k.computed = true;
            k.hasDds = Traits::Dds(r) != nullptr;
            k.hasSomeip = Traits::Someip(r) != nullptr;
            // The guard is required, because the key builders dereference the DDS part without a
            // check of their own.
            if (k.hasDds) {
                k.dds = Traits::DdsKey(r);
                k.noneNetPrefix = Traits::NoneNetPrefix(r);
            }
            if (k.hasSomeip) {
                k.someip = Traits::SomeipKey(r);
            }
        }
        return k;
    }
    // Keeps the keys beside their records while the list is compacted (none
    // are kept before the first is asked for).
    void Move(std::size_t from, std::size_t to) {
        // A slot not yet computed is moved as well, with its flag still false, and is filled later
        // from the record at its new position.
        if (!keys_.empty()) {
            keys_[to] = std::move(keys_[from]);
        }
    }
    void Resize(std::size_t n) {
        if (!keys_.empty()) {
            keys_.resize(n);
        }
    }

  private:
    const std::vector<Rec>& list_;
    std::vector<RecKeys> keys_;
};

// Records that a later record can be folded into, by sameness key, each
// bucket in increasing list position.
template <typename Traits>
class SameIndex {
  public:
    using Rec = typename Traits::Rec;
    SameIndex(const std::vector<Rec>& list, RecKeyTable<Traits>& keys) : list_(list), keys_(keys) {}

    // Must be called with increasing positions. The order inside a bucket is what makes First
    // return the earliest match in the list.
    void Add(std::size_t i) {
        const RecKeys& k = keys_[i];
        if (k.hasDds) {
            dds_[k.dds].push_back(i);
        }
        if (k.hasSomeip) {
            someipAny_[k.someip].push_back(i);
            // Kept apart for lookups by records that have both parts. Against a target that also
            // has DDS such a record is judged on DDS alone, so a SOMEIP match with that target
            // must not count.
            if (!k.hasDds) {
                someipNoDds_[k.someip].push_back(i);
            }
        }
    }

    // First indexed record that is the same entity as record r.
    std::size_t Find(std::size_t r) const {
        const RecKeys& k = keys_[r];
        // Follows the rule of the Compare functions: when both sides have DDS it decides alone,
        // otherwise SOMEIP does. If a record with both parts hits position 7 by DDS and position 3
        // among the targets without DDS, the result is 3, the one a scan from the front would
        // reach first.
        if (k.hasDds) {
            std::size_t best = First(dds_, k.dds, r, &Traits::DdsExtra);
            if (k.hasSomeip) {
                best = std::min(best, First(someipNoDds_, k.someip, r, &Traits::SomeipExtra));
            }
            return best;
        }
        // Without DDS on this side the comparison uses SOMEIP whether or not the target has DDS,
        // hence the wider index.
        if (k.hasSomeip) {
            return First(someipAny_, k.someip, r, &Traits::SomeipExtra);
        }
        // A record with neither driver part matches nothing and stays in the list.
        return kNone;
    }

  private:
    std::size_t First(const Bucket& b, const std::string& key, std::size_t r,
                      bool (*extra)(const Rec&, const Rec&)) const {
        const auto it = b.find(key);
        if (it == b.end()) {
            return kNone;
        }
        // Equal keys alone do not settle fields, so the bucket is walked until the extra check
        // accepts a target.
        for (std::size_t t : it->second) {
            if (extra(list_[t], list_[r])) {
                return t;
            }
        }
        return kNone;
    }

    const std::vector<Rec>& list_;
    // Shared with the owning FastMerge, so keys computed in one pass are reused in the next.
    RecKeyTable<Traits>& keys_;
    Bucket dds_;
    Bucket someipAny_;
    Bucket someipNoDds_;
};

// Runs the passes over one list in place. A fold carries over only the subs of the folded record;
// the rest of it goes when the list is compacted. Survivors keep their relative order, on which
// the choice of the first target in later passes depends.
template <typename Traits>
class FastMerge {
  public:
    using Rec = typename Traits::Rec;

    explicit FastMerge(std::vector<Rec>& list) : list_(list), keys_(list) {}

    // Pass 1 (targets: online publishers; folded: every other record) and
    // pass 2 (targets: offline publishers; folded: subscriber-only records).
    // Without a record to fold, no target is indexed.
    template <typename IsTarget, typename IsFolded>
    void FoldInto(IsTarget isTarget, IsFolded isFolded) {
        if (std::none_of(list_.begin(), list_.end(), isFolded)) {
            return;
        }
        // The index stores list positions, so nothing may be erased while it is in use. Records
        // are only marked here and taken out together at the end.
        SameIndex<Traits> index(list_, keys_);
        for (std::size_t i = 0; i < list_.size(); ++i) {
            // The two predicates must exclude each other. A record that met both could find itself
            // as its target, append its subs to themselves and then be removed. Online against not
            // online, and offline publisher against no publisher, both satisfy this.
            if (isTarget(list_[i])) {
                index.Add(i);
            }
        }
        std::vector<bool> removed(list_.size(), false);
        for (std::size_t r = 0; r < list_.size(); ++r) {
            if (!isFolded(list_[r])) {
                continue;
            }
            const std::size_t t = index.Find(r);
            if (t != kNone) {
                // The target is never marked in the same pass, so the subs it gathers cannot be
                // lost in the compaction.
                Append(list_[t].subs, list_[r].subs);
                removed[r] = true;
            }
        }
        Compact(removed);
    }

    // Pass 3: a subscriber-only record on a transport other than UDP joins
    // the first publisher record of the same DDS entity offering it.
    void FoldNoneNetwork() {
        std::vector<std::size_t> folded;
        for (std::size_t r = 0; r < list_.size(); ++r) {
            if (!IsSubOnly(list_[r]) || Traits::Dds(list_[r]) == nullptr) {
                continue;
            }
            const auto& transports = Traits::Dds(list_[r])->transportQos;
            // Only the first transport of the subscriber counts. A record with an empty list, or
            // with UDP in front, takes no part even if other transports follow.
            if (!transports.empty() && transports.front() != w::TransportQos::UDP) {
                folded.push_back(r);
            }
        }
        if (folded.empty()) {
            return;
        }
        Bucket byTransport;
        for (std::size_t t = 0; t < list_.size(); ++t) {
            // Any record with a publisher can be a target here, online or offline.
            if (list_[t].pub.empty() || Traits::Dds(list_[t]) == nullptr) {
                continue;
            }
            // Guards against a transport listed twice, which would enter the same position twice
            // into one bucket.
            std::vector<w::TransportQos> seen;
            for (w::TransportQos q : Traits::Dds(list_[t])->transportQos) {
                if (!Contains(seen, q)) {
                    seen.push_back(q);
                    // One entry for each transport offered. An event with service 7, instance 1,
                    // topic foo and domain 0 on transport number 2 is filed under 7,1,3:foo0,2.
                    byTransport[keys_[t].noneNetPrefix + std::to_string(static_cast<unsigned>(q))].push_back(
                        t);
                }
            }
        }
        std::vector<bool> removed(list_.size(), false);
        // Folded records have no publisher and targets have one, so no record can meet itself
        // here.
        for (std::size_t r : folded) {
            const auto& transports = Traits::Dds(list_[r])->transportQos;
            const auto it = byTransport.find(keys_[r].noneNetPrefix +
                                             std::to_string(static_cast<unsigned>(transports.front())));
            if (it == byTransport.end()) {
                continue;
            }
            // Positions were added in list order, so the first accepted one is the earliest
            // publisher. The break keeps the subs from being appended to several records.
            for (std::size_t t : it->second) {
                if (Traits::NoneNetExtra(list_[r], list_[t])) {
                    Append(list_[t].subs, list_[r].subs);
                    removed[r] = true;
                    break;
                }
            }
        }
        Compact(removed);
    }

    // Pass 4: records without an online publisher are grouped; a later one
    // joins the first earlier survivor of the same entity.
    void FoldNoPub() {
        // Starts empty and grows during the sweep, so a record is compared only with earlier ones
        // that were kept.
        SameIndex<Traits> survivors(list_, keys_);
        std::vector<bool> removed(list_.size(), false);
        bool any = false;
        for (std::size_t j = 0; j < list_.size(); ++j) {
            if (IsOnlinePub(list_[j])) {
                continue;
            }
            const std::size_t i = survivors.Find(j);
            if (i != kNone) {
                // The survivor keeps its own keys after a fold, so later records are compared with
                // it and not with what it took in. Take fields A (notify 1), B (notify 1, setter
                // 2) and C (setter 2): B joins A, but C does not match A and stays.
                Append(list_[i].subs, list_[j].subs);
                removed[j] = true;
                any = true;
            } else {
                survivors.Add(j);
            }
        }
        if (any) {
            Compact(removed);
        }
    }

  private:
    // Closes the gaps in one sweep. With five records and 1 and 3 removed, record 2 moves to 1 and
    // record 4 to 2, out ends at 3 and the last two places are cut off.
    void Compact(const std::vector<bool>& removed) {
        std::size_t out = 0;
        for (std::size_t i = 0; i < list_.size(); ++i) {
            if (removed[i]) {
                continue;
            }
            // Skips moving a record onto itself, which could leave its strings and vectors without
            // their content.
            if (out != i) {
                list_[out] = std::move(list_[i]);
                keys_.Move(i, out);
            }
            ++out;
        }
        list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(out), list_.end());
        // Cuts the keys to the same length, so that a position again names the same record in
        // both.
        keys_.Resize(out);
    }

    std::vector<Rec>& list_;
    RecKeyTable<Traits> keys_;
};

// Log prefixes for one record kind; the list size is written after each. The tables below fill it
// by position, so a new member must be put in the same place in all three.
struct PassTexts {
    const char* begin;
    const char* pub;
    const char* offPub;
    const char* noneNetwork;
    const char* noPubBegin;
    const char* noPubAfter;
    const char* afterAll;  // null: no line after pass 4
};

const PassTexts kEventTexts{"Begin to merge event info. Size is ",
                            "After merge pub event info. Size is ",
                            "After merge off pub event info. Size is ",
                            "After merge None network sub event info. Size is ",
                            "Begin to merge no pub event info. Size is ",
                            "After merge no pub event info. Size is ",
                            nullptr};
const PassTexts kMethodTexts{"Begin to merge method info. Size is ",
                             "After merge pub method info. Size is ",
                             "After merge off pub method info. Size is ",
                             "After merge None network sub method info. Size is ",
                             "Begin to merge no pub event info. Size is ",
                             "After merge no pub event info. Size is ",
                             nullptr};
const PassTexts kFieldTexts{
    "Begin to merge entity info. Size is ",        "After merge pub entity info. Size is ",
    "After merge off pub entity info. Size is ",   "After merge None network sub entity info. Size is ",
    "Begin to merge no pub entity info. Size is ", "After merge no pub entity info. Size is ",
    "After merge No pub entity info. Size is "};

// Runs only the last pass, for lists that are to be grouped without looking for a publisher first.
// Online publishers in the list are passed over and stay as they are.
template <typename Traits>
void FastNoPub(std::vector<typename Traits::Rec>& list, const PassTexts& texts) {
    TixLog::Verbose() << texts.noPubBegin << list.size();
    if (!list.empty()) {
        FastMerge<Traits>(list).FoldNoPub();
    }
    TixLog::Verbose() << texts.noPubAfter << list.size();
}

// The order of the passes sets the preference: an online publisher takes a record first, then an
// offline one, then one reached over another transport, and only what is left is grouped. Putting
// a later pass first would attach subscribers to a weaker match. Two online publishers of the same
// entity are not joined; the first one gets the subs.
template <typename Traits>
void FastMergeAll(std::vector<typename Traits::Rec>& list, const PassTexts& texts) {
    using Rec = typename Traits::Rec;
    TixLog::Verbose() << texts.begin << list.size();
    // One object serves all passes, so the keys computed in the first are still there for the
    // last.
    FastMerge<Traits> merge(list);
    merge.FoldInto([](const Rec& t) { return IsOnlinePub(t); }, [](const Rec& r) { return !IsOnlinePub(r); });
    TixLog::Verbose() << texts.pub << list.size();
    // A fold needs a target and a second record, so a list of one has nothing to do.
    if (list.size() > 1) {
        merge.FoldInto([](const Rec& t) { return IsOfflinePub(t); },
                       [](const Rec& r) { return IsSubOnly(r); });
    }
    TixLog::Verbose() << texts.offPub << list.size();
    if (list.size() > 1) {
        merge.FoldNoneNetwork();
    }
    TixLog::Verbose() << texts.noneNetwork << list.size();
    TixLog::Verbose() << texts.noPubBegin << list.size();
    merge.FoldNoPub();
    TixLog::Verbose() << texts.noPubAfter << list.size();
    // Only the field texts carry a closing line; the null in the other two tables skips it.
    if (texts.afterAll != nullptr) {
        TixLog::Verbose() << texts.afterAll << list.size();
    }
}

// --- the single steps, as the passes describe them --------------------------

template <typename Rec, typename Same>
void StepInto(bool& merged, const Rec& r, std::vector<Rec>& list, bool (*isTarget)(const Rec&), Same same) {
    for (Rec& t : list) {
        // The record may itself be an element of the list, and is recognised by address. A copy of
        // an element would not be recognised and could match its own original.
        if (&t == &r || !isTarget(t)) {
            continue;
        }
        // The comparison only ever raises the flag, so merged must be false on entry; otherwise
        // the first target would be taken without a match. On return the flag tells the caller
        // that the subs were taken over. The record itself is not removed here.
        same(merged, t, r);
        if (merged) {
            Append(t.subs, r.subs);
            return;
        }
    }
}

template <typename Traits, typename Rule>
void StepNoneNetwork(bool& merged, const typename Traits::Rec& r, std::vector<typename Traits::Rec>& list,
                     Rule rule) {
    if (!IsSubOnly(r)) {
        return;
    }
    const auto* rd = Traits::Dds(r);
    // The same entry condition as in FoldNoneNetwork; the two have to change together.
    if (rd == nullptr || rd->transportQos.empty() || rd->transportQos.front() == w::TransportQos::UDP) {
        return;
    }
    for (auto& t : list) {
        if (&t == &r || t.pub.empty()) {
            continue;
        }
        const auto* td = Traits::Dds(t);
        // The null check must come first, because the rules dereference the DDS part of both
        // records.
        if (td == nullptr || !rule(r, t) || !Contains(td->transportQos, rd->transportQos.front())) {
            continue;
        }
        Append(t.subs, r.subs);
        merged = true;
        return;
    }
}

// Folds into the record at index every later match that has no online publisher, and erases those
// matches at once. The record at index is not itself tested for an online publisher, so that
// choice lies with the caller.
template <typename Rec, typename Same>
void StepNoPub(std::uint64_t index, std::vector<Rec>& list, Same same) {
    // The list shrinks during such steps, so an index that was valid before may now lie past the
    // end; that call does nothing.
    if (index >= list.size()) {
        return;
    }
    // Comparisons use this copy, while the subs go to the element in the list. That element keeps
    // its place, since only positions behind it are erased.
    const Rec reference = list[index];
    std::size_t j = static_cast<std::size_t>(index) + 1;
    while (j < list.size()) {
        if (IsOnlinePub(list[j])) {
            ++j;
            continue;
        }
        // A fresh flag for each comparison, because a raised one is never lowered and would make
        // all later records match.
        bool flag = false;
        same(flag, list[j], reference);
        if (flag) {
            Append(list[static_cast<std::size_t>(index)].subs, list[j].subs);
            // The next record slides into position j, so j must not advance here or that record
            // would be skipped.
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(j));
        } else {
            ++j;
        }
    }
}

// These three adapters give the Compare functions one common shape of flag, target and record, so
// that the step templates can call any of them.
void SameEvent(bool& f, const w::EventInfoWithPubSub& t, const w::EventInfoWithPubSub& r) {
    TixCommon::CompareEventInfo(f, t, r.eventRegisterInfo.driverEventInfo);
}
void SameMethod(bool& f, const w::MethodInfoWithPubSub& t, const w::MethodInfoWithPubSub& r) {
    TixCommon::CompareMethodInfo(f, t, r.methodRegisterInfo);
}
void SameField(bool& f, const w::FieldInfoWithPubSub& t, const w::FieldInfoWithPubSub& r) {
    TixCommon::CompareEntityInfo(f, t, r);
}

// Keeps only records with an online publisher. Clearing pub for offline ones lets a single
// emptiness test remove both those and the records that had no publisher to begin with.
template <typename Rec>
void RemoveOffline(std::vector<Rec>& list) {
    auto it = list.begin();
    while (it != list.end()) {
        if (!it->isPubOnline) {
            it->pub.clear();
        }
        if (it->pub.empty()) {
            // Erasing invalidates the old iterator; the returned one already points at the next
            // record, so it is not advanced.
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

// --- sameness ----------------------------------------------------------------

void TixCommon::CompareEventInfo(bool& same, const w::EventInfoWithPubSub& candidate,
                                 const std::map<w::DriverType, w::EventInfo>& other) {
    const auto* a = Part(candidate.eventRegisterInfo.driverEventInfo, w::DriverType::DDS);
    const auto* b = Part(other, w::DriverType::DDS);
    // When both sides have DDS the answer is final. A DDS mismatch returns without trying SOMEIP,
    // even if the SOMEIP parts would agree. The flag is only ever set to true, so the caller has
    // to start it at false.
    if (a != nullptr && b != nullptr) {
        const auto& x = a->ddsEventInfo;
        const auto& y = b->ddsEventInfo;
        if (x.serviceId != y.serviceId || x.instanceId != y.instanceId || x.topicName != y.topicName ||
            Segment(x.networkIP, x.subnetMask) != Segment(y.networkIP, y.subnetMask) ||
            x.domainId != y.domainId) {
            return;
        }
        same = true;
        return;
    }
    const auto* c = Part(candidate.eventRegisterInfo.driverEventInfo, w::DriverType::SOMEIP);
    const auto* d = Part(other, w::DriverType::SOMEIP);
    // One side may have only DDS and the other only SOMEIP. With no driver in common they count as
    // different.
    if (c == nullptr || d == nullptr) {
        return;
    }
    const auto& x = c->someipEventInfo;
    const auto& y = d->someipEventInfo;
    if (x.serviceId != y.serviceId || x.instanceId != y.instanceId ||
        Segment(x.networkIP, x.subnetMask) != Segment(y.networkIP, y.subnetMask) || x.eventId != y.eventId) {
        return;
    }
    same = true;
}

void TixCommon::CompareMethodInfo(bool& same, const w::MethodInfoWithPubSub& candidate,
                                  const w::MethodRegisterInfo& other) {
    const auto& mine = candidate.methodRegisterInfo;
    // The ids belong to the method as a whole, so they are checked before either driver part is
    // looked at.
    if (mine.serviceId != other.serviceId || mine.instanceId != other.instanceId) {
        return;
    }
    const auto* a = Part(mine.driverMethodInfo, w::DriverType::DDS);
    const auto* b = Part(other.driverMethodInfo, w::DriverType::DDS);
    if (a != nullptr && b != nullptr) {
        const auto& x = a->ddsMethodInfo;
        const auto& y = b->ddsMethodInfo;
        if (x.requestTopicName != y.requestTopicName || x.replyTopicName != y.replyTopicName ||
            Segment(x.networkIP, x.subnetMask) != Segment(y.networkIP, y.subnetMask) ||
            x.domainId != y.domainId) {
            return;
        }
        same = true;
        return;
    }
    const auto* c = Part(mine.driverMethodInfo, w::DriverType::SOMEIP);
    const auto* d = Part(other.driverMethodInfo, w::DriverType::SOMEIP);
    if (c == nullptr || d == nullptr) {
        return;
    }
    const auto& x = c->someipMethodInfo;
    const auto& y = d->someipMethodInfo;
    if (Segment(x.networkIP, x.subnetMask) != Segment(y.networkIP, y.subnetMask) ||
        x.methodId != y.methodId) {
        return;
    }
    same = true;
}

// Different notify topics rule sameness out at once. Equal topics settle it only when neither side
// has a setter or getter. In the remaining cases, including a notify on one side only,
// reservedText decides.
bool TixCommon::IsSameDDSFieldPart(const w::DDSFieldInfo& a, const w::DDSFieldInfo& b) {
    if (a.hasNotify && b.hasNotify) {
        if (a.notifyInfo.topicName != b.notifyInfo.topicName) {
            return false;
        }
        // If one side has only a notify on topic t and the other has that notify and a getter,
        // this test fails and the fields are the same only if their reservedText is equal.
        if (!a.hasSetter && !a.hasGetter && !b.hasSetter && !b.hasGetter) {
            return true;
        }
    }
    return a.reservedText == b.reservedText;
}

void TixCommon::CompareEntityInfo(bool& same, const w::FieldInfoWithPubSub& candidate,
                                  const w::FieldInfoWithPubSub& other) {
    const auto& mine = candidate.fieldRegisterInfo.driverFieldInfo;
    const auto& theirs = other.fieldRegisterInfo.driverFieldInfo;
    const auto* a = Part(mine, w::DriverType::DDS);
    const auto* b = Part(theirs, w::DriverType::DDS);
    if (a != nullptr && b != nullptr) {
        const auto& x = a->ddsFieldInfo;
        const auto& y = b->ddsFieldInfo;
        // The cheap id comparisons stand before the two segment conversions, which are then
        // skipped for most unrelated records when the ids differ.
        if (x.serviceId != y.serviceId || x.instanceId != y.instanceId || x.domainId != y.domainId ||
            Segment(x.networkIP, x.subnetMask) != Segment(y.networkIP, y.subnetMask) ||
            !IsSameDDSFieldPart(x, y)) {
            return;
        }
        same = true;
        return;
    }
    const auto* c = Part(mine, w::DriverType::SOMEIP);
    const auto* d = Part(theirs, w::DriverType::SOMEIP);
    if (c == nullptr || d == nullptr) {
        return;
    }
    const auto& x = c->someipFieldInfo;
    const auto& y = d->someipFieldInfo;
    if (x.serviceId != y.serviceId || x.instanceId != y.instanceId ||
        Segment(x.networkIP, x.subnetMask) != Segment(y.networkIP, y.subnetMask) ||
        !SameSomeipFieldPart(x, y)) {
        return;
    }
    same = true;
}

// --- entries -------------------------------------------------------------------

void TixCommon::MergeEventInfo(EventList& list) {
    FastMergeAll<EventTraits>(list, kEventTexts);
}
void TixCommon::MergeMethodInfo(MethodList& list) {
    FastMergeAll<MethodTraits>(list, kMethodTexts);
}
// An explicit specialization, so the entity merge defined here applies to field records.
template <>
void TixCommon::MergeEntityInfo<w::FieldInfoWithPubSub>(FieldList& list) {
    FastMergeAll<FieldTraits>(list, kFieldTexts);
}

void TixCommon::MergeNoPubEventInfo(EventList& list) {
    FastNoPub<EventTraits>(list, kEventTexts);
}
void TixCommon::MergeNoPubMethodInfo(MethodList& list) {
    FastNoPub<MethodTraits>(list, kMethodTexts);
}
void TixCommon::MergeNoPubEntityInfo(FieldList& list) {
    FastNoPub<FieldTraits>(list, kFieldTexts);
}

// --- single steps ------------------------------------------------------------

void TixCommon::MergePubEventInfoSubs(bool& merged, const w::EventInfoWithPubSub& r, EventList& list) {
    // An online publisher is a target of this step and never a record to fold, so it is left alone
    // and merged stays unchanged.
    if (!IsOnlinePub(r)) {
        StepInto(merged, r, list, &IsOnlinePub<w::EventInfoWithPubSub>, SameEvent);
    }
}
void TixCommon::MergeOffPubEventInfoSubs(bool& merged, const w::EventInfoWithPubSub& r, EventList& list) {
    // Narrower than the step before: a record with an offline publisher is itself a target here,
    // so only records without any publisher are folded.
    if (IsSubOnly(r)) {
        StepInto(merged, r, list, &IsOfflinePub<w::EventInfoWithPubSub>, SameEvent);
    }
}
void TixCommon::MergeNoneNetworkEventInfoSubs(bool& merged, const w::EventInfoWithPubSub& r,
                                              EventList& list) {
    StepNoneNetwork<EventTraits>(merged, r, list,
                                 [](const w::EventInfoWithPubSub& a, const w::EventInfoWithPubSub& b) {
                                     // Both dereferences are covered, as StepNoneNetwork calls the
                                     // rule only after it has found a DDS part on each side.
                                     const auto& x = *EventTraits::Dds(a);
                                     const auto& y = *EventTraits::Dds(b);
                                     // The same fields as in NoneNetPrefix of EventTraits; the
                                     // transport is checked by the caller of this rule.
                                     return x.serviceId == y.serviceId && x.instanceId == y.instanceId &&
                                            x.topicName == y.topicName && x.domainId == y.domainId;
                                 });
}
void TixCommon::MergeNoPubEventInfoSubs(std::uint64_t index, EventList& list) {
    StepNoPub(index, list, SameEvent);
}

void TixCommon::MergePubMethodInfoSubs(bool& merged, const w::MethodInfoWithPubSub& r, MethodList& list) {
    if (!IsOnlinePub(r)) {
        StepInto(merged, r, list, &IsOnlinePub<w::MethodInfoWithPubSub>, SameMethod);
    }
}
void TixCommon::MergeOffPubMethodInfoSubs(bool& merged, const w::MethodInfoWithPubSub& r, MethodList& list) {
    if (IsSubOnly(r)) {
        StepInto(merged, r, list, &IsOfflinePub<w::MethodInfoWithPubSub>, SameMethod);
    }
}
void TixCommon::MergeNoneNetworkMethodInfoSubs(bool& merged, const w::MethodInfoWithPubSub& r,
                                               MethodList& list) {
    StepNoneNetwork<MethodTraits>(
        merged, r, list, [](const w::MethodInfoWithPubSub& a, const w::MethodInfoWithPubSub& b) {
            const auto& x = *MethodTraits::Dds(a);
            const auto& y = *MethodTraits::Dds(b);
            // Matches NoneNetPrefix of MethodTraits field by field, with the ids again taken from
            // the register info.
            return a.methodRegisterInfo.serviceId == b.methodRegisterInfo.serviceId &&
                   a.methodRegisterInfo.instanceId == b.methodRegisterInfo.instanceId &&
                   x.requestTopicName == y.requestTopicName && x.replyTopicName == y.replyTopicName &&
                   x.domainId == y.domainId;
        });
}
void TixCommon::MergeNoPubMethodInfoSubs(std::uint64_t index, MethodList& list) {
    StepNoPub(index, list, SameMethod);
}

void TixCommon::MergePubEntityInfoSubs(bool& merged, const w::FieldInfoWithPubSub& r, FieldList& list) {
    if (!IsOnlinePub(r)) {
        StepInto(merged, r, list, &IsOnlinePub<w::FieldInfoWithPubSub>, SameField);
    }
}
void TixCommon::MergeOffPubEntityInfoSubs(bool& merged, const w::FieldInfoWithPubSub& r, FieldList& list) {
    if (IsSubOnly(r)) {
        StepInto(merged, r, list, &IsOfflinePub<w::FieldInfoWithPubSub>, SameField);
    }
}
void TixCommon::MergeNoneNetworkEntityInfoSubs(bool& merged, const w::FieldInfoWithPubSub& r,
                                               FieldList& list) {
    StepNoneNetwork<FieldTraits>(merged, r, list,
                                 [](const w::FieldInfoWithPubSub& a, const w::FieldInfoWithPubSub& b) {
                                     const auto& x = *FieldTraits::Dds(a);
                                     const auto& y = *FieldTraits::Dds(b);
                                     // The three ids correspond to NoneNetPrefix of FieldTraits
                                     // and the last term to its NoneNetExtra, so both ways of
                                     // merging accept the same pairs.
                                     return x.serviceId == y.serviceId && x.instanceId == y.instanceId &&
                                            x.domainId == y.domainId && IsSameDDSFieldPart(x, y);
                                 });
}
void TixCommon::MergeNoPubEntityInfoSubs(std::uint64_t index, FieldList& list) {
    StepNoPub(index, list, SameField);
}

// --- removal of records without an online publisher ---------------------------

void TixCommon::RemoveOfflineMethods(MethodList& list) {
    // Subscriber-only records go as well, so run this after the merges if their subs are to be
    // kept on a publisher's record.
    RemoveOffline(list);
    TixLog::Verbose() << "[After remove offline methods. Size is " << list.size() << "]";
}

template <>
void TixCommon::RemoveOfflineEntities<w::FieldInfoWithPubSub>(FieldList& list) {
    RemoveOffline(list);
    TixLog::Verbose() << "[After remove offline entities. Size is " << list.size() << "]";
}

}  // namespace tix
