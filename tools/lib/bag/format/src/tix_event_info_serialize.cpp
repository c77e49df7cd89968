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

}  // namespace

// ---- DDS ----

std::uint64_t TixEventInfoSerialize::GetDDSEventInfoSize(const tix::wardend::DDSEventInfo& d,
                                                         std::uint32_t v) {
    std::uint64_t size = 20;
    if (v >= kV170) {
        size += 1;
    }
    if (v >= kV240) {
        size += 4;
    }
    if (v >= kV270) {
        size += 2;
    }
    size += 4 + d.topicName.size() + 4 + d.qosProfile.size();
    if (v >= kV250) {
        size += 4 + d.udpMulticastAddr.size();
    }
    if (v >= kV230) {
        size += 4 + d.networkIP.size() + 4 + d.subnetMask.size();
    }
    if (v >= kV270) {
        size += 4 + d.fshmMulticastAddr.size();
    }
    size += 4 + d.transportQos.size();
    if (v >= kV260) {
        size += 4;
        for (const auto& a : d.discoveryMulticast) {
            size += 4 + a.size();
        }
    }
    return size;
}

bool TixEventInfoSerialize::SetEventInfo(const tix::wardend::EventInfo& eventInfo, std::uint32_t version) {
    eventInfo_ = eventInfo;
    version_ = version;
    TixLog::Debug() << "TixEventInfoSerialize: SetEventInfo version is " << version;
    if (!SerializeEventInfo()) {
        TixLog::Error() << "TixEventInfoSerialize: SetEventInfo failed!";
        return false;
    }
    return true;
}

bool TixEventInfoSerialize::SerializeEventInfo() {
    const auto& d = eventInfo_.ddsEventInfo;
    const std::uint64_t size = GetDDSEventInfoSize(d, version_);
    if (size == 0 || d.topicName.size() > UINT32_MAX || d.transportQos.size() > UINT32_MAX) {
        TixLog::Error() << "TixEventInfoSerialize: buffLen_ is not right!";
        return false;
    }
    buff_.assign(size, 0);
    buffLen_ = size;
    offset_ = 0;
    Writer w(buff_, offset_);
    bool ok = w.Put(d.serviceId) && w.Put(d.instanceId) && w.Put(d.domainId) && w.Put(d.historyDepth) &&
              w.Put(U8(d.durabilityQos)) && w.Put(U8(d.historyQos)) && w.Put(d.fragSize) && w.Put(d.listSize);
    if (ok && version_ >= kV170) {
        ok = w.Put(U8(d.reliabilityKind));
    }
    if (ok && version_ >= kV240) {
        ok = w.Put(d.poolSize);
    }
    if (ok && version_ >= kV270) {
        ok = w.Put<std::uint8_t>(d.isFSHMMulticast ? 1 : 0) && w.Put<std::uint8_t>(d.directProcess ? 1 : 0);
    }
    if (!ok) {
        TixLog::Error() << "TixEventInfoSerialize: SerializeDDSBaseType failed!";
        return false;
    }
    ok = w.PutString(d.topicName) && w.PutString(d.qosProfile);
    if (ok && version_ >= kV250) {
        ok = w.PutString(d.udpMulticastAddr);
    }
    if (ok && version_ >= kV230) {
        ok = w.PutString(d.networkIP) && w.PutString(d.subnetMask);
    }
    if (ok && version_ >= kV270) {
        ok = w.PutString(d.fshmMulticastAddr);
    }
    if (!ok) {
        TixLog::Error() << "TixEventInfoSerialize: SerializeDDSStringType failed!";
        return false;
    }
    ok = w.Put<std::uint32_t>(static_cast<std::uint32_t>(d.transportQos.size()));
    for (std::size_t i = 0; ok && i < d.transportQos.size(); ++i) {
        ok = w.Put(U8(d.transportQos[i]));
    }
    if (ok && version_ >= kV260) {
        ok = w.Put<std::uint32_t>(static_cast<std::uint32_t>(d.discoveryMulticast.size()));
        for (std::size_t i = 0; ok && i < d.discoveryMulticast.size(); ++i) {
            ok = w.PutString(d.discoveryMulticast[i]);
        }
    }
    if (!ok) {
        TixLog::Error() << "TixEventInfoSerialize: SerializeDDSVectorType failed!";
        return false;
    }
    offset_ = 0;
    return true;
}

bool TixEventInfoSerialize::SetSerializeData(const std::uint8_t* data, std::uint32_t length,
                                             std::uint32_t version) {
    if (data == nullptr || length == 0) {
        return false;
    }
    version_ = version;
    TixLog::Debug() << "TixEventInfoSerialize: SetSerializeData version is " << version;
    if (!DeSerializeEventInfo(data, length)) {
        TixLog::Error() << "TixEventInfoSerialize: SetSerializeData failed!";
        return false;
    }
    return true;
}

bool TixEventInfoSerialize::DeSerializeEventInfo(const std::uint8_t* data, std::uint64_t length) {
    offset_ = 0;
    auto& d = eventInfo_.ddsEventInfo;
    Reader r(data, length, offset_);
    std::uint64_t fixed =
        20U + (version_ >= kV170 ? 1U : 0U) + (version_ >= kV240 ? 4U : 0U) + (version_ >= kV270 ? 2U : 0U);
    if (r.Left() < fixed) {
        TixLog::Error() << "TixEventInfoDeSerialize: DeSerializeDDSBaseType failed!";
        return false;
    }
    r.Get(d.serviceId);
    r.Get(d.instanceId);
    r.Get(d.domainId);
    r.Get(d.historyDepth);
    r.GetEnum8(d.durabilityQos);
    r.GetEnum8(d.historyQos);
    r.Get(d.fragSize);
    r.Get(d.listSize);
    if (version_ >= kV170) {
        r.GetEnum8(d.reliabilityKind);
    }
    if (version_ >= kV240) {
        r.Get(d.poolSize);
    }
    if (version_ >= kV270) {
        r.GetBool(d.isFSHMMulticast);
        r.GetBool(d.directProcess);
    }
    auto fail = [](const char* what) {
        TixLog::Error() << what;
        TixLog::Error() << "TixEventInfoDeSerialize: DeSerializeDDSDynamicType failed!";
        return false;
    };
    if (!r.GetString(d.topicName)) {
        return fail("DeSerializeDDSDynamicType: DeSerialize topicName_ failed!");
    }
    if (!r.GetString(d.qosProfile)) {
        return fail("[DeSerializeDDSDynamicType][DeSerialize qosProfile_ failed!]");
    }
    if (version_ >= kV250 && !r.GetString(d.udpMulticastAddr)) {
        return fail("[DeSerializeDDSDynamicType][DeSerialize udpMulticastAddr_ failed!]");
    }
    if (version_ >= kV230) {
        if (!r.GetString(d.networkIP)) {
            return fail("DeSerializeDDSDynamicType: DeSerialize networkIPLen failed!");
        }
        if (!r.GetString(d.subnetMask)) {
            return fail("DeSerializeDDSDynamicType: DeSerialize subnetMaskLen failed!");
        }
    }
    if (version_ >= kV270 && !r.GetString(d.fshmMulticastAddr)) {
        return fail("[DeSerializeDDSDynamicType][DeSerialize fshmMulticastAddrLen failed!]");
    }
    std::uint32_t count = 0;
    if (!r.Get(count) || r.Left() < count) {
        return fail("DeSerializeDDSDynamicType: DeSerialize transportQos_ failed!");
    }
    d.transportQos.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t q = 0;
        r.Get(q);
        d.transportQos.push_back(static_cast<decltype(d.transportQos)::value_type>(q));
    }
    d.discoveryMulticast.clear();
    if (version_ >= kV260) {
        std::uint32_t n = 0;
        if (!r.Get(n)) {
            return fail("DeSerializeDDSDynamicType: DeSerialize DDSDiscoveryMulticast failed!");
        }
        // Every address takes at least its 4-byte length.
        if (r.Left() / 4 < n) {
            return fail("DeSerializeDDSDynamicType: DeSerialize DDSDiscoveryMulticast failed!");
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            std::string a;
            if (!r.GetString(a)) {
                return fail("DeSerializeDDSDynamicType: DeSerialize DDSDiscoveryMulticast addrLen failed!");
            }
            d.discoveryMulticast.push_back(std::move(a));
        }
    }
    offset_ = 0;
    return true;
}

// ---- SOME/IP ----

std::uint64_t TixSOMEIPEventInfoSerialize::GetSOMEIPEventInfoSize(const tix::wardend::SomeipEventInfo& s,
                                                                  std::uint32_t v) {
    if (s.instanceShortName.size() > UINT32_MAX || s.eventGroupIds.size() >= (1ULL << 31)) {
        TixLog::Error() << "TixEventInfoSerialize: too long instance short name or event group id size!";
        return 0;
    }
    std::uint64_t size = 27 + s.instanceShortName.size() + 2 * s.eventGroupIds.size();
    if (v >= kV230) {
        size += 12 + s.networkIP.size() + s.subnetMask.size() + s.someipNetwork.size();
    }
    return size;
}

bool TixSOMEIPEventInfoSerialize::SetEventInfo(const tix::wardend::EventInfo& eventInfo,
                                               std::uint32_t version) {
    eventInfo_ = eventInfo;
    version_ = version;
    TixLog::Debug() << "TixEventInfoSerialize: SetEventInfo version is " << version;
    if (!SerializeEventInfo()) {
        TixLog::Error() << "TixEventInfoSerialize: SetEventInfo failed!";
        return false;
    }
    return true;
}

bool TixSOMEIPEventInfoSerialize::SerializeEventInfo() {
    const auto& s = eventInfo_.someipEventInfo;
    const std::uint64_t size = GetSOMEIPEventInfoSize(s, version_);
    if (size == 0) {
        return false;
    }
    // Sized with a 4-byte minor version at every version: below 220 the last
    // two bytes stay zero.
    buff_.assign(size, 0);
    buffLen_ = size;
    offset_ = 0;
    Writer w(buff_, offset_);
    bool ok = w.Put(s.serviceId) && w.Put(s.instanceId) && w.Put(s.entityId) && w.Put(s.eventId) &&
              w.Put(s.port) && w.Put(s.majorVersion);
    if (ok) {
        ok = version_ >= kV220 ? w.Put(s.minorVersion)
                               : w.Put(static_cast<std::uint16_t>(s.minorVersion & 0xFFFFU));
    }
    ok = ok && w.Put<std::uint8_t>(s.isReliable ? 1 : 0);
    if (!ok) {
        TixLog::Error() << "TixEventInfoSerialize: SerializeSOMEIPBaseType failed!";
        return false;
    }
    ok = w.PutString(s.instanceShortName);
    if (ok && version_ >= kV230) {
        ok = w.PutString(s.networkIP) && w.PutString(s.subnetMask) && w.PutString(s.someipNetwork);
    }
    if (!ok) {
        TixLog::Error() << "TixEventInfoSerialize: SerializeSOMEIPStringType failed!";
        return false;
    }
    ok = w.Put<std::uint32_t>(static_cast<std::uint32_t>(2 * s.eventGroupIds.size()));
    for (std::size_t i = 0; ok && i < s.eventGroupIds.size(); ++i) {
        ok = w.Put(s.eventGroupIds[i]);
    }
    if (!ok) {
        TixLog::Error() << "TixEventInfoSerialize: SerializeSOMEIPVectorType failed!";
        return false;
    }
    offset_ = 0;
    return true;
}

bool TixSOMEIPEventInfoSerialize::SetSerializeData(ara::core::Span<const std::uint8_t> data,
                                                   std::uint32_t version) {
    if (data.data() == nullptr || data.size() == 0) {
        return false;
    }
    version_ = version;
    TixLog::Debug() << "TixEventInfoSerialize: SetSerializeData version is " << version;
    if (!DeSerializeEventInfo(data.data(), data.size())) {
        TixLog::Error() << "TixEventInfoSerialize: SetSerializeData failed!";
        return false;
    }
    return true;
}

bool TixSOMEIPEventInfoSerialize::DeSerializeEventInfo(const std::uint8_t* data, std::uint64_t length) {
    offset_ = 0;
    auto& s = eventInfo_.someipEventInfo;
    Reader r(data, length, offset_);
    if (r.Left() < 19) {
        TixLog::Error() << "TixEventInfoDeSerialize: DeSerializeSOMEIPBaseType failed!";
        return false;
    }
    r.Get(s.serviceId);
    r.Get(s.instanceId);
    r.Get(s.entityId);
    r.Get(s.eventId);
    r.Get(s.port);
    r.Get(s.majorVersion);
    if (version_ >= kV220) {
        r.Get(s.minorVersion);
    } else {
        std::uint16_t minor = 0;
        r.Get(minor);
        s.minorVersion = minor;
    }
    r.GetBool(s.isReliable);
    auto fail = [](const char* what) {
        TixLog::Error() << what;
        TixLog::Error() << "TixEventInfoDeSerialize: DeSerializeSOMEIPDynamicType failed!";
        return false;
    };
    if (!r.GetString(s.instanceShortName)) {
        return fail("DeSerializeSOMEIPDynamicType: DeSerialize instanceShortName_ failed!");
    }
    if (version_ >= kV230) {
        if (!r.GetString(s.networkIP)) {
            return fail("DeSerializeSOMEIPDynamicType: DeSerialize networkIP_ failed!");
        }
        if (!r.GetString(s.subnetMask)) {
            return fail("DeSerializeSOMEIPDynamicType: DeSerialize subnetMask_ failed!");
        }
        if (!r.GetString(s.someipNetwork)) {
            return fail("DeSerializeSOMEIPDynamicType: DeSerialize someIPNetwork_ failed!");
        }
    }
    std::uint32_t bytes = 0;
    if (!r.Get(bytes) || r.Left() < bytes) {
        return fail("DeSerializeSOMEIPDynamicType: DeSerialize eventGroupId_ failed!");
    }
    s.eventGroupIds.clear();
    for (std::uint32_t i = 0; i + 1 < bytes; i += 2) {
        std::uint16_t id = 0;
        r.Get(id);
        s.eventGroupIds.push_back(id);
    }
    offset_ = 0;
    return true;
}

}  // namespace tixbag
}  // namespace tix
