/*
 * Converts DDS and SOME/IP event info to and from a versioned byte record. One schedule function
 * per binding lists the fields in wire order, and three visitors walk it: SizeOf adds up bytes,
 * Encode writes, Decode reads. SetEventInfo stores the info and version, sizes the buffer and
 * encodes into buff_; SetSerializeData stores the version, checks the length of the fixed part and
 * decodes into eventInfo_. Both directions must use the same version, since it decides which
 * fields are present.
 */
#include "tix/tixbag/tix_event_info_serialize.h"

#include <cstring>
#include <string>

#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {

namespace {

constexpr std::uint32_t kV170 = 170;
constexpr std::uint32_t kV220 = 220;
constexpr std::uint32_t kV230 = 230;
constexpr std::uint32_t kV240 = 240;
constexpr std::uint32_t kV250 = 250;
constexpr std::uint32_t kV260 = 260;
constexpr std::uint32_t kV270 = 270;

// Little-endian writer into a buffer sized in advance.
class Writer {
  public:
    Writer(std::vector<std::uint8_t>& buf, std::uint64_t& offset) : buf_(buf), off_(offset) {}
    template <typename T>
    bool Put(T v) {
        // The subtraction cannot wrap as long as off_ stays within the buffer, which holds because
        // off_ moves only after such a check has passed.
        if (buf_.size() - off_ < sizeof(T)) {
            return false;
        }
        std::memcpy(buf_.data() + off_, &v, sizeof(T));
        off_ += sizeof(T);
        return true;
    }
    bool PutBytes(const void* p, std::uint64_t n) {
        if (buf_.size() - off_ < n) {
            return false;
        }
        if (n != 0) {
            std::memcpy(buf_.data() + off_, p, n);
        }
        off_ += n;
        return true;
    }
    bool PutString(const std::string& s) {
        return Put<std::uint32_t>(static_cast<std::uint32_t>(s.size())) && PutBytes(s.data(), s.size());
    }

  private:
    std::vector<std::uint8_t>& buf_;
    std::uint64_t& off_;
};

// Little-endian reader that never passes the end.
class Reader {
  public:
    Reader(const std::uint8_t* data, std::uint64_t len, std::uint64_t& offset)
        : p_(data), len_(len), off_(offset) {}
    std::uint64_t Left() const { return len_ - off_; }
    // On failure v and the offset stay as they were. The copy goes through memcpy because the
    // offset may leave a value unaligned.
    template <typename T>
    bool Get(T& v) {
        if (Left() < sizeof(T)) {
            return false;
        }
        std::memcpy(&v, p_ + off_, sizeof(T));
        off_ += sizeof(T);
        return true;
    }
    template <typename E>
    bool GetEnum8(E& e) {
        std::uint8_t v = 0;
        if (!Get(v)) {
            return false;
        }
        e = static_cast<E>(v);
        return true;
    }
    bool GetBool(bool& b) {
        std::uint8_t v = 0;
        if (!Get(v)) {
            return false;
        }
        b = v != 0;
        return true;
    }
    bool GetString(std::string& s) {
        std::uint32_t n = 0;
        // The claimed length is compared with what is left before any text is copied: n = 50 with
        // 10 bytes left fails and s keeps its old text, though the offset has moved past the
        // length.
        if (!Get(n) || Left() < n) {
            return false;
        }
        s.assign(reinterpret_cast<const char*>(p_ + off_), n);
        off_ += n;
        return true;
    }
    const std::uint8_t* Here() const { return p_ + off_; }
    void Skip(std::uint64_t n) { off_ += n; }

  private:
    const std::uint8_t* p_;
    std::uint64_t len_;
    std::uint64_t& off_;
};

template <typename E>
std::uint8_t U8(E e) {
    return static_cast<std::uint8_t>(e);
}

// Where a field stands in the record: the write errors name the part.
enum Part : std::size_t { kBase, kString, kVector };

// The fields of each binding's event info in wire order, with the version that
// brought each one. The size, the writer and the reader all walk these two.
template <typename Info, typename F>
bool DdsSchedule(Info& d, std::uint32_t v, F& f) {
    // Terms run left to right and the first false stops the walk. A term such as v < kV240 ||
    // f.Field(...) succeeds for an older version without touching the member: version 240 carries
    // reliabilityKind, poolSize, networkIP and subnetMask, but neither udpMulticastAddr nor the
    // 270 flags. Fixed-size fields must stay in front of topicName, the first string, because
    // SizeOf stops there in its baseOnly mode and Decode reads fixed fields unchecked. Changing
    // the order or a threshold changes writer and reader together, and records already stored no
    // longer match.
    return f.Field(d.serviceId) && f.Field(d.instanceId) && f.Field(d.domainId) && f.Field(d.historyDepth) &&
           f.Enum8(d.durabilityQos) && f.Enum8(d.historyQos) && f.Field(d.fragSize) && f.Field(d.listSize) &&
           (v < kV170 || f.Enum8(d.reliabilityKind)) && (v < kV240 || f.Field(d.poolSize)) &&
           (v < kV270 || (f.Bool(d.isFSHMMulticast) && f.Bool(d.directProcess))) &&
           f.Str(d.topicName, "DeSerializeDDSDynamicType: DeSerialize topicName_ failed!") &&
           f.Str(d.qosProfile, "[DeSerializeDDSDynamicType][DeSerialize qosProfile_ failed!]") &&
           (v < kV250 || f.Str(d.udpMulticastAddr,
                               "[DeSerializeDDSDynamicType][DeSerialize udpMulticastAddr_ failed!]")) &&
           (v < kV230 ||
            (f.Str(d.networkIP, "DeSerializeDDSDynamicType: DeSerialize networkIPLen failed!") &&
             f.Str(d.subnetMask, "DeSerializeDDSDynamicType: DeSerialize subnetMaskLen failed!"))) &&
           (v < kV270 || f.Str(d.fshmMulticastAddr,
                               "[DeSerializeDDSDynamicType][DeSerialize fshmMulticastAddrLen failed!]")) &&
           f.Enum8List(d.transportQos, "DeSerializeDDSDynamicType: DeSerialize transportQos_ failed!") &&
           (v < kV260 ||
            f.StrList(d.discoveryMulticast,
                      "DeSerializeDDSDynamicType: DeSerialize DDSDiscoveryMulticast failed!",
                      "DeSerializeDDSDynamicType: DeSerialize DDSDiscoveryMulticast addrLen failed!"));
}

// Below 220 the minor version is two bytes (the size keeps four).
template <typename Info, typename F>
bool SomeipSchedule(Info& s, std::uint32_t v, F& f) {
    // Fixed fields have to end before instanceShortName here, for the same reason as in
    // DdsSchedule. The version sets the width of the minor version: 200 gives two bytes, 220 gives
    // four.
    return f.Field(s.serviceId) && f.Field(s.instanceId) && f.Field(s.entityId) && f.Field(s.eventId) &&
           f.Field(s.port) && f.Field(s.majorVersion) && f.Minor(s.minorVersion, v >= kV220) &&
           f.Bool(s.isReliable) &&
           f.Str(s.instanceShortName,
                 "DeSerializeSOMEIPDynamicType: DeSerialize instanceShortName_ failed!") &&
           (v < kV230 ||
            (f.Str(s.networkIP, "DeSerializeSOMEIPDynamicType: DeSerialize networkIP_ failed!") &&
             f.Str(s.subnetMask, "DeSerializeSOMEIPDynamicType: DeSerialize subnetMask_ failed!") &&
             f.Str(s.someipNetwork, "DeSerializeSOMEIPDynamicType: DeSerialize someIPNetwork_ failed!"))) &&
           f.U16List(s.eventGroupIds, "DeSerializeSOMEIPDynamicType: DeSerialize eventGroupId_ failed!");
}

// The encoded size; with baseOnly, the fixed fields in front of the first string.
class SizeOf {
  public:
    explicit SizeOf(bool baseOnly = false) : baseOnly_(baseOnly) {}
    std::uint64_t size{0};
    template <typename T>
    bool Field(const T&) {
        size += sizeof(T);
        return true;
    }
    template <typename E>
    bool Enum8(const E&) {
        size += 1;
        return true;
    }
    bool Bool(bool) { return Enum8(0); }
    // Counts four bytes whatever the width. Below 220 Encode writes two, so the buffer ends in two
    // zero bytes that its length includes. The check in DecodeFrom still passes for a record
    // without them, since the 4-byte length of the first string follows the fixed part.
    bool Minor(std::uint32_t m, bool) { return Field(m); }
    bool Str(const std::string& s, const char*) {
        // Returning false breaks the && chain, which leaves size at the sum of the fields before
        // the first string; DecodeFrom ignores the result.
        if (baseOnly_) {
            return false;
        }
        size += 4 + s.size();
        return true;
    }
    template <typename E>
    bool Enum8List(const std::vector<E>& l, const char*) {
        size += 4 + l.size();
        return true;
    }
    bool StrList(const std::vector<std::string>& l, const char*, const char*) {
        size += 4;
        for (const auto& a : l) {
            size += 4 + a.size();
        }
        return true;
    }
    bool U16List(const std::vector<std::uint16_t>& l, const char*) {
        size += 4 + 2 * l.size();
        return true;
    }

  private:
    bool baseOnly_;
};

class Encode {
  public:
    explicit Encode(Writer& w) : w_(w) {}
    // Serves as the index into partFailed in EncodeInto, so those texts must follow the order of
    // Part. It stays kBase through the fixed fields because they precede the first string or list.
    Part part{kBase};
    template <typename T>
    bool Field(const T& x) {
        return w_.Put(x);
    }
    template <typename E>
    bool Enum8(const E& e) {
        return w_.Put(U8(e));
    }
    bool Bool(bool b) { return w_.Put<std::uint8_t>(b ? 1 : 0); }
    bool Minor(std::uint32_t m, bool wide) {
        // The narrow form keeps the low 16 bits: 0x10002 goes out as 2.
        return wide ? w_.Put(m) : w_.Put(static_cast<std::uint16_t>(m & 0xFFFFU));
    }
    bool Str(const std::string& s, const char*) {
        part = kString;
        return w_.PutString(s);
    }
    template <typename E>
    bool Enum8List(const std::vector<E>& l, const char*) {
        part = kVector;
        bool ok = w_.Put<std::uint32_t>(static_cast<std::uint32_t>(l.size()));
        for (std::size_t i = 0; ok && i < l.size(); ++i) {
            ok = w_.Put(U8(l[i]));
        }
        return ok;
    }
    bool StrList(const std::vector<std::string>& l, const char*, const char*) {
        part = kVector;
        bool ok = w_.Put<std::uint32_t>(static_cast<std::uint32_t>(l.size()));
        for (std::size_t i = 0; ok && i < l.size(); ++i) {
            ok = w_.PutString(l[i]);
        }
        return ok;
    }
    bool U16List(const std::vector<std::uint16_t>& l, const char*) {
        part = kVector;
        // The prefix holds bytes, not elements: three ids are announced as 6. Decode::U16List
        // reads it in the same unit.
        bool ok = w_.Put<std::uint32_t>(static_cast<std::uint32_t>(2 * l.size()));
        for (std::size_t i = 0; ok && i < l.size(); ++i) {
            ok = w_.Put(l[i]);
        }
        return ok;
    }

  private:
    Writer& w_;
};

// Reads after the caller has checked the fixed fields' length; a failing
// dynamic field logs its own text.
class Decode {
  public:
    explicit Decode(Reader& r) : r_(r) {}
    // Reports success without looking at the result of Get, relying on DecodeFrom having compared
    // the bytes left with the size of the fixed part.
    template <typename T>
    bool Field(T& x) {
        r_.Get(x);
        return true;
    }
    template <typename E>
    bool Enum8(E& e) {
        r_.GetEnum8(e);
        return true;
    }
    bool Bool(bool& b) {
        r_.GetBool(b);
        return true;
    }
    bool Minor(std::uint32_t& m, bool wide) {
        if (wide) {
            return Field(m);
        }
        std::uint16_t minor = 0;
        r_.Get(minor);
        m = minor;
        return true;
    }
    bool Str(std::string& s, const char* what) { return r_.GetString(s) || Fail(what); }
    template <typename E>
    bool Enum8List(std::vector<E>& l, const char* what) {
        std::uint32_t count = 0;
        // An element takes one byte, so a count above the bytes left cannot be true. Testing it
        // first bounds the loop and lets the Get inside go unchecked; on failure the old list is
        // still intact.
        if (!r_.Get(count) || r_.Left() < count) {
            return Fail(what);
        }
        l.clear();
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t q = 0;
            r_.Get(q);
            l.push_back(static_cast<E>(q));
        }
        return true;
    }
    // Adds to the list without clearing it, so the caller has to empty it first, as
    // TixEventInfoSerialize::DeSerializeEventInfo does. The count is tested by dividing the bytes
    // left, which cannot overflow as a product could: with 10 left, at most 2 addresses are
    // accepted.
    bool StrList(std::vector<std::string>& l, const char* what, const char* itemWhat) {
        std::uint32_t n = 0;
        // Every address takes at least its 4-byte length.
        if (!r_.Get(n) || r_.Left() / 4 < n) {
            return Fail(what);
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            std::string a;
            // The count test covers the length prefixes alone; the text of an address can still
            // run past the end.
            if (!r_.GetString(a)) {
                return Fail(itemWhat);
            }
            l.push_back(std::move(a));
        }
        return true;
    }
    bool U16List(std::vector<std::uint16_t>& l, const char* what) {
        std::uint32_t bytes = 0;
        if (!r_.Get(bytes) || r_.Left() < bytes) {
            return Fail(what);
        }
        l.clear();
        // Steps over pairs: 6 bytes give i = 0, 2, 4 and so three ids, while 5 bytes give two ids
        // and leave one byte unread.
        for (std::uint32_t i = 0; i + 1 < bytes; i += 2) {
            std::uint16_t id = 0;
            r_.Get(id);
            l.push_back(id);
        }
        return true;
    }

  private:
    static bool Fail(const char* what) {
        TixLog::Error() << what;
        return false;
    }
    Reader& r_;
};

// The named steps' logging around one of them.
template <typename Step>
bool Traced(const char* versionIs, const char* failed, std::uint32_t version, Step&& run) {
    TixLog::Debug() << versionIs << version;
    if (!run()) {
        TixLog::Error() << failed;
        return false;
    }
    return true;
}

// The set and get steps of both bindings share these texts.
constexpr const char* kSetVersion = "TixEventInfoSerialize: SetEventInfo version is ";
constexpr const char* kSetFailed = "TixEventInfoSerialize: SetEventInfo failed!";
constexpr const char* kDataVersion = "TixEventInfoSerialize: SetSerializeData version is ";
constexpr const char* kDataFailed = "TixEventInfoSerialize: SetSerializeData failed!";

// The record kept with its version, then encoded by run, for both bindings.
template <typename Run>
bool SetInfo(const tix::wardend::EventInfo& info, std::uint32_t version, tix::wardend::EventInfo& keptInfo,
             std::uint32_t& keptVersion, Run&& run) {
    // Info and version must be stored before run, which takes no arguments and reads eventInfo_
    // and version_ through the captured this.
    keptInfo = info;
    keptVersion = version;
    return Traced(kSetVersion, kSetFailed, version, run);
}

// The bytes of data decoded by run, for both bindings.
template <typename Run>
bool SetData(const std::uint8_t* data, std::uint64_t length, std::uint32_t version, std::uint32_t& kept,
             Run&& run) {
    // Refused without a log entry and before the version changes, so the object keeps its state.
    if (data == nullptr || length == 0) {
        return false;
    }
    // Stored first because the decoding behind run reads version_ and gets no version argument.
    kept = version;
    return Traced(kDataVersion, kDataFailed, version, [&] { return run(data, length); });
}

// The schedule written into buff (sized by the same schedule); texts name the
// part that failed.
template <typename Info, typename Schedule>
bool EncodeInto(const Info& info, std::uint32_t version, std::uint64_t size, Schedule schedule,
                const char* const (&partFailed)[3], std::vector<std::uint8_t>& buff, std::uint64_t& buffLen,
                std::uint64_t& offset) {
    // Sized up front, since Writer fails rather than grows the buffer.
    buff.assign(size, 0);
    buffLen = size;
    offset = 0;
    Writer w(buff, offset);
    Encode e(w);
    if (!schedule(info, version, e)) {
        TixLog::Error() << partFailed[e.part];
        return false;
    }
    // Back to the start after success. After a failure offset stays where the writer stopped,
    // until the next call sets it to 0.
    offset = 0;
    return true;
}

// Walks the schedule twice: first with SizeOf to learn how many fixed bytes this version needs,
// then with Decode to read. Members read before a failing field stay changed, so info is complete
// only when this returns true.
template <typename Info, typename Schedule>
bool DecodeFrom(Info& info, std::uint32_t version, const std::uint8_t* data, std::uint64_t length,
                Schedule schedule, const char* baseFailed, const char* dynamicFailed, std::uint64_t& offset) {
    offset = 0;
    Reader r(data, length, offset);
    SizeOf fixed(true);
    schedule(info, version, fixed);
    // This one comparison stands in for the checks Decode skips on fixed fields; strings and lists
    // are checked one by one. In DDS, version 170 needs one byte more than 160, for
    // reliabilityKind.
    if (r.Left() < fixed.size) {
        TixLog::Error() << baseFailed;
        return false;
    }
    Decode d(r);
    if (!schedule(info, version, d)) {
        TixLog::Error() << dynamicFailed;
        return false;
    }
    offset = 0;
    return true;
}

// Wraps the function template in an object, so that it can be passed as one argument and still be
// instantiated for each visitor, and for const or writable info, at the call.
struct Dds {
    template <typename Info, typename F>
    bool operator()(Info& d, std::uint32_t v, F& f) const {
        return DdsSchedule(d, v, f);
    }
};

struct Someip {
    template <typename Info, typename F>
    bool operator()(Info& s, std::uint32_t v, F& f) const {
        return SomeipSchedule(s, v, f);
    }
};

}  // namespace

// ---- DDS ----

std::uint64_t TixEventInfoSerialize::GetDDSEventInfoSize(const tix::wardend::DDSEventInfo& d,
                                                         std::uint32_t v) {
    SizeOf size;
    DdsSchedule(d, v, size);
    return size.size;
}

bool TixEventInfoSerialize::SetEventInfo(const tix::wardend::EventInfo& eventInfo, std::uint32_t version) {
    return SetInfo(eventInfo, version, eventInfo_, version_, [this] { return SerializeEventInfo(); });
}

bool TixEventInfoSerialize::SerializeEventInfo() {
    const auto& d = eventInfo_.ddsEventInfo;
    const std::uint64_t size = GetDDSEventInfoSize(d, version_);
    // Length and count go out as 32-bit prefixes, so anything larger could not be represented.
    if (size == 0 || d.topicName.size() > UINT32_MAX || d.transportQos.size() > UINT32_MAX) {
        TixLog::Error() << "TixEventInfoSerialize: buffLen_ is not right!";
        return false;
    }
    static const char* const kPartFailed[] = {"TixEventInfoSerialize: SerializeDDSBaseType failed!",
                                              "TixEventInfoSerialize: SerializeDDSStringType failed!",
                                              "TixEventInfoSerialize: SerializeDDSVectorType failed!"};
    return EncodeInto(d, version_, size, Dds{}, kPartFailed, buff_, buffLen_, offset_);
}

bool TixEventInfoSerialize::SetSerializeData(const std::uint8_t* data, std::uint32_t length,
                                             std::uint32_t version) {
    return SetData(data, length, version, version_,
                   [this](const std::uint8_t* d, std::uint64_t n) { return DeSerializeEventInfo(d, n); });
}

bool TixEventInfoSerialize::DeSerializeEventInfo(const std::uint8_t* data, std::uint64_t length) {
    // StrList appends, so a reused object would otherwise mix in the addresses of the record
    // before. Below version 260 the list is not read, and this leaves it empty.
    eventInfo_.ddsEventInfo.discoveryMulticast.clear();
    return DecodeFrom(eventInfo_.ddsEventInfo, version_, data, length, Dds{},
                      "TixEventInfoDeSerialize: DeSerializeDDSBaseType failed!",
                      "TixEventInfoDeSerialize: DeSerializeDDSDynamicType failed!", offset_);
}

// ---- SOME/IP ----

std::uint64_t TixSOMEIPEventInfoSerialize::GetSOMEIPEventInfoSize(const tix::wardend::SomeipEventInfo& s,
                                                                  std::uint32_t v) {
    // The id list is prefixed by its size in bytes: 2^31 - 1 ids take 4294967294 bytes, which fits
    // in 32 bits, while 2^31 ids would wrap to 0. The 0 returned marks the failure and cannot be a
    // real size, as the fixed fields alone count for more.
    if (s.instanceShortName.size() > UINT32_MAX || s.eventGroupIds.size() >= (1ULL << 31)) {
        TixLog::Error() << "TixEventInfoSerialize: too long instance short name or event group id size!";
        return 0;
    }
    SizeOf size;
    SomeipSchedule(s, v, size);
    return size.size;
}

bool TixSOMEIPEventInfoSerialize::SetEventInfo(const tix::wardend::EventInfo& eventInfo,
                                               std::uint32_t version) {
    return SetInfo(eventInfo, version, eventInfo_, version_, [this] { return SerializeEventInfo(); });
}

bool TixSOMEIPEventInfoSerialize::SerializeEventInfo() {
    const auto& s = eventInfo_.someipEventInfo;
    const std::uint64_t size = GetSOMEIPEventInfoSize(s, version_);
    if (size == 0) {
        return false;
    }
    static const char* const kPartFailed[] = {"TixEventInfoSerialize: SerializeSOMEIPBaseType failed!",
                                              "TixEventInfoSerialize: SerializeSOMEIPStringType failed!",
                                              "TixEventInfoSerialize: SerializeSOMEIPVectorType failed!"};
    return EncodeInto(s, version_, size, Someip{}, kPartFailed, buff_, buffLen_, offset_);
}

bool TixSOMEIPEventInfoSerialize::SetSerializeData(ara::core::Span<const std::uint8_t> data,
                                                   std::uint32_t version) {
    return SetData(data.data(), data.size(), version, version_,
                   [this](const std::uint8_t* d, std::uint64_t n) { return DeSerializeEventInfo(d, n); });
}

// Needs no clearing beforehand, unlike the DDS counterpart: U16List empties its list itself and
// the strings are assigned.
bool TixSOMEIPEventInfoSerialize::DeSerializeEventInfo(const std::uint8_t* data, std::uint64_t length) {
    return DecodeFrom(eventInfo_.someipEventInfo, version_, data, length, Someip{},
                      "TixEventInfoDeSerialize: DeSerializeSOMEIPBaseType failed!",
                      "TixEventInfoDeSerialize: DeSerializeSOMEIPDynamicType failed!", offset_);
}

}  // namespace tixbag
}  // namespace tix
