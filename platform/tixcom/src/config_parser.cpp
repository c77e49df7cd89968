/*
 * Reads a JSON configuration and answers lookups for single DDS and SOME/IP events. The factory
 * parses the document once and hands it to a parser object, which keeps it in memory and scans the
 * section concerned on each lookup. An entry is chosen by service, event and instance together.
 * Its numbers are read into wide local variables with range checks and narrowed only after the
 * checks have passed. An absent optional member keeps its default, while a bad value makes the
 * lookup log a warning and return null.
 */
#include "tix/cm/config/config_parser.h"

#include <limits>

#include "ara/vandu/common/jsonParser/document.h"
#include "internal.h"

namespace tix {
namespace cm {
namespace config {

namespace {

using ara::vandu::common::jsonParser::Document;
using tix::cm::driver::dds::TransportQos;

// An unsigned member within [0, max]; absent keeps `out`. False when present
// but not such a number.
bool ReadUint(const Document& entry, const char* key, std::uint64_t max, std::uint64_t& out) {
    if (!entry.HasMember(key)) {
        return true;
    }
    Document v = entry[key];
    // The type is tested before the value is fetched. On failure `out` is left alone; with max
    // 255, the value 255 passes and 256 fails.
    if (!v.IsUint64() || v.GetUint64() > max) {
        return false;
    }
    out = v.GetUint64();
    return true;
}

// The signed counterpart of ReadUint, with both bounds inclusive. With min 0, as for the domain
// id, -1 is refused rather than wrapped.
bool ReadInt(const Document& entry, const char* key, std::int64_t min, std::int64_t max, std::int64_t& out) {
    if (!entry.HasMember(key)) {
        return true;
    }
    Document v = entry[key];
    if (!v.IsInt64() || v.GetInt64() < min || v.GetInt64() > max) {
        return false;
    }
    out = v.GetInt64();
    return true;
}

// An empty string passes as a valid value, so callers that need text must test for it themselves,
// as is done for the topic and the network.
bool ReadString(const Document& entry, const char* key, std::string& out) {
    if (!entry.HasMember(key)) {
        return true;
    }
    Document v = entry[key];
    if (!v.IsString()) {
        return false;
    }
    out = v.GetString();
    return true;
}

bool ReadBool(const Document& entry, const char* key, bool& out) {
    if (!entry.HasMember(key)) {
        return true;
    }
    Document v = entry[key];
    if (!v.IsBool()) {
        return false;
    }
    out = v.GetBool();
    return true;
}

// All three names must be strings and equal exactly, so the instance "1" does not match "01". The
// type tests stand before the GetString calls because && stops at the first false one.
bool Matches(const Document& entry, const std::string& service, const std::string& event,
             const std::string& instance) {
    return entry.IsObject() && entry["service"].IsString() && entry["event"].IsString() &&
           entry["instance"].IsString() && entry["service"].GetString() == service &&
           entry["event"].GetString() == event && entry["instance"].GetString() == instance;
}

// Without an "e2e" member the entity simply gets no E2E configuration. Inside the object only the
// profile is mandatory; the other members fall back to 0 or false.
bool ReadE2E(const Document& entry, tix::cm::type::EntityInfo& info) {
    if (!entry.HasMember("e2e")) {
        return true;
    }
    Document e = entry["e2e"];
    if (!e.IsObject()) {
        return false;
    }
    std::uint64_t profile = 0U;
    std::uint64_t dataId = 0U;
    std::uint64_t offset = 0U;
    bool disabled = false;
    // ReadUint treats absence as success, so the mandatory profile needs its own HasMember test.
    if (!e.HasMember("profile") || !ReadUint(e, "profile", 255U, profile) ||
        !ReadUint(e, "dataId", std::numeric_limits<std::uint32_t>::max(), dataId) ||
        !ReadUint(e, "offset", std::numeric_limits<std::uint32_t>::max(), offset) ||
        !ReadBool(e, "disableE2ECheck", disabled)) {
        return false;
    }
    auto c = std::make_shared<pelm::com::e2exf::E2EXf_CMConfig>();
    c->profile = static_cast<pelm::com::e2exf::E2EXf_Profile>(profile);
    c->dataId = static_cast<std::uint32_t>(dataId);
    c->offset = static_cast<std::uint32_t>(offset);
    c->disableE2ECheck = disabled;
    // Handed over only after each value has passed, so a bad "e2e" object leaves no half-filled
    // configuration behind.
    info.SetE2EConfig(c);
    return true;
}

// Fields every entry has; false on a bad value.
bool ReadCommon(const Document& entry, tix::cm::type::EntityInfo& info) {
    std::uint64_t serviceId = 0U;
    std::string dataType;
    std::string network;
    // Fetched without a type test, because Matches has already found the three names to be
    // strings. Call ReadCommon only on a matched entry.
    std::string instance = entry["instance"].GetString();
    // SetInstanceId can refuse the text, and that makes the whole entry invalid just like a number
    // out of range.
    if (!ReadUint(entry, "serviceId", 0xFFFFU, serviceId) || !ReadString(entry, "dataType", dataType) ||
        !ReadString(entry, "network", network) || !info.SetInstanceId(instance) || !ReadE2E(entry, info)) {
        return false;
    }
    info.SetServiceName(entry["service"].GetString());
    info.SetShortName(entry["event"].GetString());
    info.SetServiceId(static_cast<std::uint16_t>(serviceId));
    info.SetDataTypeName(dataType);
    if (!network.empty()) {
        info.SetNetwork({{network, true}});
    }
    return true;
}

// The document and the path are not changed after construction. Each successful lookup builds a
// new info object, so callers do not share results.
class JsonConfigParser final : public ConfigParser {
  public:
    JsonConfigParser(Document root, std::string path) : root_(std::move(root)), path_(std::move(path)) {}

    std::shared_ptr<tix::cm::driver::dds::DDSEventInfo> GetDDSEventConfig(
        const tix::com::DDSEventConfigIndex& index) const override {
        // The first matching entry decides. A later duplicate is not looked at, even when the
        // first one turns out to be invalid.
        for (const Document& entry : root_["ddsEvents"].GetArray()) {
            if (!Matches(entry, index.GetServiceName(), index.GetEventName(), index.GetInstanceId())) {
                continue;
            }
            auto info = std::make_shared<tix::cm::driver::dds::DDSEventInfo>();
            std::string topic;
            std::int64_t domain = 0;
            std::uint64_t reliability = 0U;
            std::uint64_t durability = 0U;
            std::uint64_t depth = 0U;
            // The chain stops at the first bad value. The locals behind it then keep their initial
            // zeros, which does no harm because the entry is refused below.
            bool ok = ReadCommon(entry, *info) && ReadString(entry, "topic", topic) &&
                      ReadInt(entry, "domainId", 0, std::numeric_limits<std::int16_t>::max(), domain) &&
                      ReadUint(entry, "reliability", 255U, reliability) &&
                      ReadUint(entry, "durability", 255U, durability) &&
                      ReadUint(entry, "historyDepth", std::numeric_limits<std::uint32_t>::max(), depth);
            // A set drops duplicates, so the list [0, 0, 1] yields two transports.
            std::set<TransportQos> transports;
            if (ok && entry.HasMember("transports")) {
                ok = entry["transports"].IsArray();
                for (const Document& t : entry["transports"].GetArray()) {
                    // PCIE acts as the highest accepted value. An enumerator placed after it would
                    // be refused until this bound is moved.
                    if (!t.IsUint() || t.GetUint() > static_cast<std::uint32_t>(TransportQos::PCIE)) {
                        ok = false;
                        break;
                    }
                    transports.insert(static_cast<TransportQos>(t.GetUint()));
                }
            }
            if (!ok) {
                Warn("ddsEvents", index.GetEventName());
                return nullptr;
            }
            // An absent or empty topic falls back to the event name.
            info->SetTopicName(topic.empty() ? index.GetEventName() : topic);
            // The narrowing casts from here on lose nothing, since each range was checked above; a
            // domain id, for instance, lies between 0 and 32767.
            info->SetDomainId(static_cast<std::int16_t>(domain));
            info->SetReliabilityKind(static_cast<std::uint8_t>(reliability));
            info->SetDurabilityKind(static_cast<std::uint8_t>(durability));
            info->SetHistoryDepth(static_cast<std::uint32_t>(depth));
            info->SetTransportQos(std::move(transports));
            return info;
        }
        return nullptr;
    }

    // Works like the DDS lookup, including the rule that the first match decides, but on the
    // "someipEvents" section.
    std::shared_ptr<tix::cm::driver::someip::SomeipEventInfo> GetSOMEIPEventConfig(
        const tix::com::SOMEIPEventConfigIndex& index) const override {
        for (const Document& entry : root_["someipEvents"].GetArray()) {
            if (!Matches(entry, index.GetServiceName(), index.GetEventName(), index.GetInstanceId())) {
                continue;
            }
            auto info = std::make_shared<tix::cm::driver::someip::SomeipEventInfo>();
            std::uint64_t eventId = 0U;
            std::uint64_t major = 0U;
            std::uint64_t minor = 0U;
            std::uint64_t instanceId = 0U;
            std::string address;
            bool reliable = false;
            bool ok = ReadCommon(entry, *info) && ReadUint(entry, "eventId", 0xFFFFU, eventId) &&
                      ReadUint(entry, "instanceId", 0xFFFFU, instanceId) &&
                      ReadUint(entry, "majorVersion", 255U, major) &&
                      ReadUint(entry, "minorVersion", std::numeric_limits<std::uint32_t>::max(), minor) &&
                      ReadString(entry, "address", address) && ReadBool(entry, "reliable", reliable);
            std::set<std::uint16_t> groups;
            if (ok && entry.HasMember("eventGroups")) {
                ok = entry["eventGroups"].IsArray();
                for (const Document& g : entry["eventGroups"].GetArray()) {
                    // Group numbers must fit 16 bits: 65535 is accepted, 65536 makes the entry
                    // invalid.
                    if (!g.IsUint() || g.GetUint() > 0xFFFFU) {
                        ok = false;
                        break;
                    }
                    groups.insert(static_cast<std::uint16_t>(g.GetUint()));
                }
            }
            if (!ok) {
                Warn("someipEvents", index.GetEventName());
                return nullptr;
            }
            // A numeric "instanceId" replaces the text that ReadCommon took from "instance": with
            // "instance" "1" and "instanceId" 5 the result holds "5". The test keeps an absent
            // member from overwriting it with "0".
            if (entry.HasMember("instanceId")) {
                info->SetInstanceId(std::to_string(instanceId));
            }
            info->SetEventId(static_cast<std::uint16_t>(eventId));
            // The entity id is the event id again, only widened to 32 bits.
            info->SetEntityId(static_cast<std::uint32_t>(eventId));
            info->SetMajorVersion(static_cast<std::uint8_t>(major));
            info->SetMinorVersion(static_cast<std::uint32_t>(minor));
            info->SetReliable(reliable);
            info->SetEventGroups(std::move(groups));
            info->SetAddress(address);
            return info;
        }
        return nullptr;
    }

  private:
    void Warn(const char* section, const std::string& event) const {
        tix::com::detail::Logger()->Warn() << "[ConfigParser][invalid entry skipped][file=" << path_
                                           << ", section=" << section << ", event=" << event << "]";
    }

    Document root_;
    std::string path_;
};

}  // namespace

// Returns null for an empty path, a failed parse or a root that is not an object. Entries are not
// checked here, so a document with a bad entry still gives a parser, and the fault shows only when
// that entry is looked up.
std::shared_ptr<ConfigParser> ConfigParserFactory::CreateConfigParser(const std::string& configPath) {
    Document root;
    if (configPath.empty() || !root.Parse(configPath, 0U) || !root.IsObject()) {
        return nullptr;
    }
    return std::make_shared<JsonConfigParser>(std::move(root), configPath);
}

}  // namespace config
}  // namespace cm
}  // namespace tix
