/*
 * Turns the device state into JSON text and back, and answers two lookups on it. ToJson streams
 * the fields into a string buffer; FromJson parses the text into a fresh state and hands it over
 * only once the whole text is accepted. Both must agree on member names and number types: the
 * device calls read the state, change it and write it back, so a field handled on one side only
 * would be lost on the next call. Map keys travel as decimal strings and recorded buffers as hex
 * text.
 */
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <limits>

#include "lumo/device_state.h"
#include "lumo/lumo_device.h"
#include "tix/base/json_input.h"

namespace tix {
namespace lumo {

// Negative ids in the list are skipped before the cast; otherwise -1 would become 4294967295 and
// match a caller asking for that id. With an empty list no id is found.
bool DeviceState::HasDevice(std::uint32_t id) const {
    for (std::int32_t d : devices) {
        if (d >= 0 && static_cast<std::uint32_t>(d) == id) {
            return true;
        }
    }
    return false;
}

// Looks up without inserting, so asking for an unknown id leaves the map, and with it the saved
// state, unchanged. An existing entry is returned as stored, even with bwHigh 0; the unset value
// is substituted only for ids without an entry, with bwLow and hardlimit 0.
PartitionSetting DeviceState::Partition(std::uint32_t mpamId) const {
    auto it = partitions.find(mpamId);
    if (it != partitions.end()) {
        return it->second;
    }
    PartitionSetting unset;
    unset.bwHigh = LUMO_QOS_UNSET_BW_HIGH;
    return unset;
}

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Writes two lowercase digits per byte, high half first: 0x2F gives "2f" and 0x05 gives "05". The
// leading zero matters because FromHex splits the text at fixed steps of two.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

// Takes the text in pairs, so "2f05" gives 0x2F and then 0x05. An odd length cannot be whole bytes
// and is refused before out is touched; empty text gives an empty buffer. After a later failure
// out holds the bytes read so far, so the caller must discard it.
bool FromHex(const std::string& text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        // The width of 2 keeps each conversion within its own pair; without it the first one would
        // swallow the digits that follow.
        if (std::sscanf(text.c_str() + i, "%2x", &v) != 1) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

// The writer copies the characters into its buffer at once, so a temporary from std::to_string may
// be passed.
void Key(Writer& w, const std::string& k) {
    w.Key(k.c_str(), static_cast<rapidjson::SizeType>(k.size()));
}

// One 64-bit helper serves the 32-bit settings and the 64-bit NPU counter alike, since widening an
// unsigned value does not change it.
void Uint(Writer& w, const char* k, std::uint64_t v) {
    w.Key(k);
    w.Uint64(v);
}

// The signed form is needed because -1 has a meaning in a failure rule (any device or command, or
// no size override), and return codes may be negative too.
void Int(Writer& w, const char* k, std::int64_t v) {
    w.Key(k);
    w.Int64(v);
}

// Readers: a member of the wanted type, or false.
bool GetU32(const rapidjson::Value& o, const char* k, std::uint32_t& out) {
    auto it = o.FindMember(k);
    if (it == o.MemberEnd()) {
        return true;  // optional: default kept
    }
    // IsUint refuses negative numbers, fractions and values above 4294967295, so nothing is
    // silently cut to 32 bits.
    if (!it->value.IsUint()) {
        return false;
    }
    out = it->value.GetUint();
    return true;
}

// Same contract as GetU32: an absent member counts as success and leaves out alone. That keeps the
// -1 defaults of a Failure in force for whatever a rule does not name.
bool GetI64(const rapidjson::Value& o, const char* k, std::int64_t& out) {
    auto it = o.FindMember(k);
    if (it == o.MemberEnd()) {
        return true;
    }
    if (!it->value.IsInt64()) {
        return false;
    }
    out = it->value.GetInt64();
    return true;
}

// JSON member names are strings, so ids used as map keys need their own parser. The end pointer
// catches text without digits and trailing characters such as "12a". The check for '-' is needed
// because strtoull accepts a minus sign and wraps: "-18446744073709551615" would come out as 1 and
// pass the range check.
bool KeyToU32(const char* text, std::uint32_t& out) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || v > std::numeric_limits<std::uint32_t>::max() || text[0] == '-') {
        return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Device ids and unit sub-commands are signed map keys, so a minus sign is valid here. strtoll
// clamps on overflow to the 64-bit limits, which the 32-bit range check then refuses.
bool KeyToI32(const char* text, std::int32_t& out) {
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    out = static_cast<std::int32_t>(v);
    return true;
}

// Returns false in every case, so a parser can report its reason and leave in one statement; error
// may be null when the caller wants no text.
bool Fail(std::string* error, const std::string& what) {
    if (error != nullptr) {
        *error = what;
    }
    return false;
}

}  // namespace

// Writes every field, including those at their defaults. Start and end calls must stay balanced
// and each key must be followed by exactly one value, as the RapidJSON writer requires. The maps
// are ordered, so equal states give equal text.
std::string DeviceState::ToJson() const {
    rapidjson::StringBuffer buf;
    Writer w(buf);
    w.StartObject();
    w.Key("devices");
    w.StartArray();
    for (std::int32_t d : devices) {
        w.Int(d);
    }
    w.EndArray();
    w.Key("partitions");
    w.StartObject();
    for (const auto& p : partitions) {
        Key(w, std::to_string(p.first));
        w.StartObject();
        Uint(w, "bwHigh", p.second.bwHigh);
        Uint(w, "bwLow", p.second.bwLow);
        Uint(w, "hardlimit", p.second.hardlimit);
        w.EndObject();
    }
    w.EndObject();
    w.Key("masters");
    w.StartObject();
    for (const auto& m : masters) {
        Key(w, std::to_string(m.first));
        w.StartObject();
        Uint(w, "mpamId", m.second.mpamId);
        Uint(w, "priority", m.second.priority);
        w.EndObject();
    }
    w.EndObject();
    w.Key("monitor");
    w.StartObject();
    w.Key("running");
    w.Bool(monitor.running);
    Uint(w, "value", monitor.value);
    w.Key("ids");
    w.StartArray();
    for (std::uint32_t id : monitor.ids) {
        w.Uint(id);
    }
    w.EndArray();
    w.EndObject();
    Uint(w, "globalEnable", globalEnable);
    Uint(w, "memoryType", memoryType);
    w.Key("npu");
    w.StartObject();
    for (const auto& n : npu) {
        Key(w, std::to_string(n.first));
        w.StartObject();
        Uint(w, "cores", n.second.cores);
        // The read position is saved with the samples, so the sequence goes on across processes
        // instead of starting again with each one.
        Uint(w, "next", n.second.next);
        w.Key("samples");
        w.StartArray();
        for (const auto& s : n.second.samples) {
            w.StartArray();
            for (std::uint8_t b : s) {
                w.Uint(b);
            }
            w.EndArray();
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndObject();
    w.Key("unitUsage");
    w.StartObject();
    for (const auto& d : unitUsage) {
        Key(w, std::to_string(d.first));
        w.StartObject();
        for (const auto& u : d.second) {
            Key(w, std::to_string(u.first));
            w.Uint(u.second);
        }
        w.EndObject();
    }
    w.EndObject();
    w.Key("failures");
    w.StartArray();
    for (const auto& f : failures) {
        w.StartObject();
        w.Key("call");
        w.String(f.call.c_str());
        Int(w, "device", f.device);
        Int(w, "main", f.mainCmd);
        Int(w, "sub", f.subCmd);
        Uint(w, "after", f.after);
        Uint(w, "times", f.times);
        Int(w, "ret", f.ret);
        Int(w, "size", f.size);
        // The counter is part of the state too: without it, a rule that lets the first calls pass
        // would begin counting afresh at every call.
        Uint(w, "matched", f.matched);
        w.EndObject();
    }
    w.EndArray();
    w.Key("calls");
    w.StartArray();
    for (const auto& c : calls) {
        w.StartObject();
        w.Key("call");
        w.String(c.call.c_str());
        Uint(w, "device", c.device);
        Int(w, "main", c.mainCmd);
        Int(w, "sub", c.subCmd);
        Uint(w, "size", c.size);
        Int(w, "ret", c.ret);
        w.Key("data");
        // Recorded bytes go out as one hex string, unlike the NPU samples, which are arrays of
        // numbers. The temporary string lives until the end of this statement, long enough for the
        // writer to copy it.
        w.String(Hex(c.data).c_str());
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return std::string(buf.GetString(), buf.GetSize());
}

// Missing members keep their defaults, so an empty object gives the default state. A malformed
// entry inside a section fails the whole text.
bool DeviceState::FromJson(const std::string& text, DeviceState& out, std::string* error) {
    rapidjson::Document doc;
    if (!tix::base::ParseJsonInput(doc, text) || !doc.IsObject()) {
        return Fail(error, "the state is no JSON object");
    }
    DeviceState s;
    // Finds a top-level section and checks its type through the given RapidJSON predicate. It
    // returns null both for an absent section and for one of another type, and in both cases the
    // caller leaves that part at its default.
    auto member = [&doc](const char* k, bool (rapidjson::Value::*is)() const) -> const rapidjson::Value* {
        auto it = doc.FindMember(k);
        return it != doc.MemberEnd() && (it->value.*is)() ? &it->value : nullptr;
    };
    if (auto it = doc.FindMember("devices"); it != doc.MemberEnd()) {
        if (!it->value.IsArray()) {
            return Fail(error, "devices is no array");
        }
        // The default list already holds device 0. Without this step a file listing 4 and 5 would
        // give 0, 4, 5; with it, an empty array means no devices, while a missing member still
        // means device 0.
        s.devices.clear();
        for (const auto& d : it->value.GetArray()) {
            if (!d.IsInt()) {
                return Fail(error, "a device id is no integer");
            }
            s.devices.push_back(d.GetInt());
        }
    }
    if (const auto* parts = member("partitions", &rapidjson::Value::IsObject)) {
        for (auto it = parts->MemberBegin(); it != parts->MemberEnd(); ++it) {
            std::uint32_t id = 0;
            // Starts from zeros, not from the unset values of Partition: an entry that omits
            // bwHigh therefore reads back as 0, because the entry itself exists.
            PartitionSetting p;
            if (!KeyToU32(it->name.GetString(), id) || !it->value.IsObject() ||
                !GetU32(it->value, "bwHigh", p.bwHigh) || !GetU32(it->value, "bwLow", p.bwLow) ||
                !GetU32(it->value, "hardlimit", p.hardlimit)) {
                return Fail(error, "bad partition entry");
            }
            s.partitions[id] = p;
        }
    }
    if (const auto* masters = member("masters", &rapidjson::Value::IsObject)) {
        for (auto it = masters->MemberBegin(); it != masters->MemberEnd(); ++it) {
            std::uint32_t id = 0;
            MasterSetting m;
            if (!KeyToU32(it->name.GetString(), id) || !it->value.IsObject() ||
                !GetU32(it->value, "mpamId", m.mpamId) || !GetU32(it->value, "priority", m.priority)) {
                return Fail(error, "bad master entry");
            }
            s.masters[id] = m;
        }
    }
    if (const auto* mon = member("monitor", &rapidjson::Value::IsObject)) {
        if (auto it = mon->FindMember("running"); it != mon->MemberEnd() && it->value.IsBool()) {
            s.monitor.running = it->value.GetBool();
        }
        if (!GetU32(*mon, "value", s.monitor.value)) {
            return Fail(error, "bad monitoring value");
        }
        if (auto it = mon->FindMember("ids"); it != mon->MemberEnd() && it->value.IsArray()) {
            for (const auto& id : it->value.GetArray()) {
                // The cap matches the monitoring record: 8 header bytes plus 24 ids of 4 bytes
                // fill its 104 bytes exactly. Reading the record copies all stored ids into that
                // space without another check, so a longer list must not get in here.
                if (!id.IsUint() || s.monitor.ids.size() >= LUMO_QOS_MONITOR_MAX_IDS) {
                    return Fail(error, "bad monitoring id");
                }
                s.monitor.ids.push_back(id.GetUint());
            }
        }
    }
    if (!GetU32(doc, "globalEnable", s.globalEnable) || !GetU32(doc, "memoryType", s.memoryType)) {
        return Fail(error, "bad globalEnable or memoryType");
    }
    if (const auto* npu = member("npu", &rapidjson::Value::IsObject)) {
        for (auto it = npu->MemberBegin(); it != npu->MemberEnd(); ++it) {
            std::int32_t dev = 0;
            NpuUsage n;
            if (!KeyToI32(it->name.GetString(), dev) || !it->value.IsObject() ||
                !GetU32(it->value, "cores", n.cores)) {
                return Fail(error, "bad npu entry");
            }
            if (auto nx = it->value.FindMember("next"); nx != it->value.MemberEnd() && nx->value.IsUint64()) {
                n.next = nx->value.GetUint64();
            }
            if (auto sm = it->value.FindMember("samples"); sm != it->value.MemberEnd()) {
                if (!sm->value.IsArray()) {
                    return Fail(error, "npu samples is no array");
                }
                for (const auto& sample : sm->value.GetArray()) {
                    if (!sample.IsArray()) {
                        return Fail(error, "an npu sample is no array");
                    }
                    std::vector<std::uint8_t> bytes;
                    for (const auto& b : sample.GetArray()) {
                        // The range is checked before the narrowing cast; otherwise a usage of 256
                        // would be stored as 0.
                        if (!b.IsUint() || b.GetUint() > 255U) {
                            return Fail(error, "an npu usage is no byte");
                        }
                        bytes.push_back(static_cast<std::uint8_t>(b.GetUint()));
                    }
                    s.npu[dev].samples.push_back(std::move(bytes));
                }
            }
            // Indexing the map here creates the entry even when there are no samples, so a device
            // described by its core count alone is kept.
            s.npu[dev].cores = n.cores;
            s.npu[dev].next = n.next;
        }
    }
    if (const auto* units = member("unitUsage", &rapidjson::Value::IsObject)) {
        for (auto it = units->MemberBegin(); it != units->MemberEnd(); ++it) {
            std::int32_t dev = 0;
            if (!KeyToI32(it->name.GetString(), dev) || !it->value.IsObject()) {
                return Fail(error, "bad unitUsage entry");
            }
            for (auto u = it->value.MemberBegin(); u != it->value.MemberEnd(); ++u) {
                std::int32_t sub = 0;
                if (!KeyToI32(u->name.GetString(), sub) || !u->value.IsUint()) {
                    return Fail(error, "bad unit usage");
                }
                s.unitUsage[dev][sub] = u->value.GetUint();
            }
        }
    }
    if (const auto* fails = member("failures", &rapidjson::Value::IsArray)) {
        for (const auto& f : fails->GetArray()) {
            Failure x;
            // Read as 64 bits because GetI64 is the only signed reader, then held to the 32-bit
            // range below: 2147483648 is refused instead of turning negative in the cast.
            std::int64_t ret = 0;
            // The order of the tests matters: RapidJSON's operator[] expects an object that has
            // the member, so IsObject and HasMember must come first and short-circuit the rest.
            if (!f.IsObject() || !f.HasMember("call") || !f["call"].IsString() ||
                !GetI64(f, "device", x.device) || !GetI64(f, "main", x.mainCmd) ||
                !GetI64(f, "sub", x.subCmd) || !GetU32(f, "after", x.after) || !GetU32(f, "times", x.times) ||
                !GetI64(f, "ret", ret) || !GetI64(f, "size", x.size) || !GetU32(f, "matched", x.matched) ||
                ret < std::numeric_limits<std::int32_t>::min() ||
                ret > std::numeric_limits<std::int32_t>::max()) {
                return Fail(error, "bad failure entry");
            }
            x.call = f["call"].GetString();
            x.ret = static_cast<std::int32_t>(ret);
            s.failures.push_back(x);
        }
    }
    if (const auto* calls = member("calls", &rapidjson::Value::IsArray)) {
        for (const auto& c : calls->GetArray()) {
            CallRecord r;
            std::uint32_t dev = 0;
            std::int64_t mainCmd = 0;
            std::int64_t sub = 0;
            std::int64_t ret = 0;
            // The data member is required, unlike the numbers, which fall back to 0; a call
            // recorded without a buffer carries an empty string there.
            if (!c.IsObject() || !c.HasMember("call") || !c["call"].IsString() || !GetU32(c, "device", dev) ||
                !GetI64(c, "main", mainCmd) || !GetI64(c, "sub", sub) || !GetU32(c, "size", r.size) ||
                !GetI64(c, "ret", ret) || !c.HasMember("data") || !c["data"].IsString() ||
                !FromHex(c["data"].GetString(), r.data)) {
                return Fail(error, "bad call record");
            }
            r.call = c["call"].GetString();
            r.device = dev;
            r.mainCmd = static_cast<std::int32_t>(mainCmd);
            r.subCmd = static_cast<std::int32_t>(sub);
            r.ret = static_cast<std::int32_t>(ret);
            s.calls.push_back(std::move(r));
        }
    }
    // This is the only write to out, so a caller whose text was refused still has its previous
    // state intact.
    out = std::move(s);
    return true;
}

}  // namespace lumo
}  // namespace tix
