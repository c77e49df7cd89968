// Every record through every serializer and deserializer: round trips with a
// value in every member, golden plain-layout bytes for the order traps,
// byte strings with 0 bytes, and truncated inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "record_test_util.h"
#include "tix/common/serialize/config_checker.h"
#include "tix/common/serialize/serialize_config.h"
#include "tix/common/serialize/serializer.h"
#include "tix/common/serialize/shm_serializer.h"
#include "tix/common/serialize/signal_serializer.h"
#include "tix/common/serialize/someip_serializer.h"
#include "tix/wardend/records.h"

namespace tix {
namespace wardend {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;
using test::Dump;
using test::IsMap;
using test::IsRecord;
using test::IsVector;

// The primary template stays undefined, so calling CheckRecord with a type missing from
// TIX_ALL_RECORDS fails to compile instead of tracing under a wrong name.
template <typename T>
struct RecordName;
#define TIX_RECORD_NAME(T)                      \
    template <>                                 \
    struct RecordName<T> {                      \
        static const char* Get() { return #T; } \
    };
TIX_ALL_RECORDS(TIX_RECORD_NAME)
#undef TIX_RECORD_NAME

// ---- signal layout and SOME/IP configuration trees built from a record ----

template <typename T>
struct IsByteVector : std::false_type {};
// Matches whatever allocator is used, so a byte vector with a custom allocator still counts as a
// byte array rather than as a general vector.
template <typename A>
struct IsByteVector<std::vector<std::uint8_t, A>> : std::true_type {};

// One signal per leaf, packed from bit 0 on, least significant byte first.
class SignalPlan {
  public:
    // Called back by enumerate for a member; handing it to Leaf lets nested records recurse into
    // this same plan and its bit cursor.
    template <typename T>
    void operator()(const T& member) {
        Leaf(member);
    }

    // The order of the branches matters: byte vectors must be caught before the general vector
    // test, or they would mark the plan unsupported. A nested record gets no signal of its own;
    // its leaves are flattened into the list.
    template <typename T>
    void Leaf(const T& v) {
        if constexpr (IsRecord<T>::value) {
            v.enumerate(*this);
        } else if constexpr (std::is_same_v<T, std::string> || IsByteVector<T>::value) {
            // The width comes from the value at hand, so a plan fits only values whose strings and
            // byte vectors have these same lengths. Five bytes give 40 bits; an empty string still
            // gets a signal, with 0 bits.
            Add(true, v.size() * 8U);
        } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
            // Nothing resets the flag, and enumeration goes on past this member. The plan is then
            // incomplete, so callers must look at supported before expecting a round trip.
            supported = false;  // no signal form
        } else {
            Add(false, sizeof(T) * 8U);
        }
    }

    // The division is exact because Leaf passes Add only multiples of 8 bits. Each call builds a
    // new config object, so a serializer and a deserializer made from two calls do not share one.
    std::shared_ptr<common::SignalSerializeConfig> Config() const {
        auto config = std::make_shared<common::SignalSerializeConfig>();
        config->SetName("RecordPdu");
        config->SetLength(bit_ / 8U);
        config->SetSignals(signals_);
        return config;
    }

    bool supported{true};

  private:
    // Signals lie back to back without gaps. A uint16_t, a one-byte flag and a three-byte string
    // start at bits 0, 16 and 24 and leave the cursor at 48, a length of 6 bytes. The name uses
    // the list size before the push, so names run s0, s1, s2 and stay unique.
    void Add(bool isArray, std::uint64_t bits) {
        common::SignalInfo signal;
        signal.name = "s" + std::to_string(signals_.size());
        signal.isArray = isArray;
        signal.startBit = bit_;
        signal.bitLength = bits;
        signal.byteOrder = 1;
        signals_.push_back(signal);
        bit_ += bits;
    }
    std::vector<common::SignalInfo> signals_;
    // Next free bit; once the record has been walked, also the total size in bits.
    std::uint64_t bit_{0U};
};

// A SOME/IP configuration node for a value of type T: a record gets one child
// per member, a vector its element, a map its key and value.
template <typename T>
std::shared_ptr<common::SomeipSerializeConfig> SomeipTree(const T& value);

// Visitor that recurses with SomeipTree: the tree function hands it to enumerate, and it calls the
// tree function again per member. That is why SomeipTree is declared ahead of this class. Nodes
// are appended in the order enumerate visits the members.
class SomeipTreeBuilder {
  public:
    template <typename T>
    void operator()(const T& member) {
        children->push_back(SomeipTree(member));
    }
    std::shared_ptr<common::SomeipSerializeConfigList> children =
        std::make_shared<common::SomeipSerializeConfigList>();
};

// Builds the node from a sample value. Types that match none of the branches, such as integers,
// keep a bare node without children.
template <typename T>
std::shared_ptr<common::SomeipSerializeConfig> SomeipTree(const T& value) {
    auto node = std::make_shared<common::SomeipSerializeConfig>();
    if constexpr (IsRecord<T>::value) {
        SomeipTreeBuilder builder;
        value.enumerate(builder);
        node->SetChildren(builder.children);
    } else if constexpr (IsVector<T>::value) {
        auto children = std::make_shared<common::SomeipSerializeConfigList>();
        // One node describes the element however long the vector is, and its shape comes from the
        // first element. An empty vector uses a default-constructed element, so the child is there
        // either way.
        children->push_back(SomeipTree(value.empty() ? typename T::value_type{} : value.front()));
        node->SetChildren(children);
    } else if constexpr (IsMap<T>::value) {
        auto children = std::make_shared<common::SomeipSerializeConfigList>();
        children->push_back(SomeipTree(typename T::key_type{}));
        // The second child stands for the mapped value, taken from the first entry, or
        // default-constructed when the map is empty. The key node must come before it.
        children->push_back(SomeipTree(value.empty() ? typename T::mapped_type{} : value.begin()->second));
        node->SetChildren(children);
    }
    return node;
}

// ---- the round trip ----

template <typename T, typename S, typename D>
void RoundTrip(const char* flavour, const S& serializer, const D& deserializer, const T& original,
               const std::vector<std::string>& expected) {
    // The ASSERT macros below return from this function only, so a failed step ends this flavour
    // while the caller goes on with the next one. The expected dump is a separate argument because
    // a decoded record need not equal the original in members that are not sent.
    SCOPED_TRACE(flavour);
    const auto size = serializer.GetSize(original);
    ASSERT_FALSE(size.HasError()) << size.GetResult().Message();
    Bytes bytes(size.GetSize());
    const auto written = serializer.Serialize(original, bytes.data(), bytes.size());
    ASSERT_FALSE(written.HasError()) << written.Message();
    // A buffer one byte short must be refused, which proves GetSize is exact and not just an upper
    // bound. The check for empty output keeps size() - 1 from wrapping around.
    if (!bytes.empty()) {
        Bytes small(bytes.size() - 1U);
        EXPECT_TRUE(serializer.Serialize(original, small.data(), small.size()).HasError())
            << "GetSize reports more than Serialize needs";
    }

    T decoded{};
    std::size_t consumed = 0;
    const auto read = deserializer.Deserialize(decoded, bytes.data(), bytes.size(), consumed);
    ASSERT_FALSE(read.HasError()) << read.Message();
    EXPECT_EQ(consumed, bytes.size());
    EXPECT_EQ(Dump(decoded), expected);

    // Truncated inputs fail, reading only the bytes given (each cut is its own
    // allocation, so an over-read shows under the address sanitizer).
    std::vector<std::size_t> cuts;
    // Small outputs are cut at each length from 0 to size - 1. Larger ones are sampled to bound
    // the run time: both ends closely, the middle evenly.
    if (bytes.size() <= 600U) {
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            cuts.push_back(cut);
        }
    } else {
        for (std::size_t i = 0; i < 16U; ++i) {
            cuts.push_back(i);
            // Cannot underflow, since this branch has more than 600 bytes. For 1024 bytes the loop
            // yields cuts 0 to 15 and 1023 down to 1008.
            cuts.push_back(bytes.size() - 1U - i);
        }
        // Stopping below 256 keeps each cut shorter than the full input, which would decode
        // without error. For 1024 bytes the cuts are 4, 8, up to 1020; repeats of earlier cuts
        // only cost time.
        for (std::size_t i = 1; i < 256U; ++i) {
            cuts.push_back(bytes.size() * i / 256U);
        }
    }
    for (std::size_t cut : cuts) {
        const Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        T partial{};
        // The zero-length cut passes a null pointer explicitly, because data() of an empty vector
        // may or may not be null. The deserializer has to report an error for it without reading.
        const auto result = deserializer.Deserialize(partial, part.empty() ? nullptr : part.data(), cut);
        EXPECT_TRUE(result.HasError()) << "input cut to " << cut << " of " << bytes.size() << " bytes";
        // One accepted cut is enough to fail the test; stopping here avoids hundreds of similar
        // messages.
        if (!result.HasError()) {
            break;
        }
    }
}

// Gives the record its test values. The constexpr branch is compiled only for EventInfoWithPubSub,
// so other records need not have the members it sets.
template <typename T>
T Sample() {
    T record = test::Filled<T>();
    if constexpr (std::is_same_v<T, EventInfoWithPubSub>) {
        // Registry state that never travels.
        record.isForcePlayActive = true;
        record.originPub = std::make_pair(String("origin_app"), test::Filled<EventRegisterInfo>());
    }
    return record;
}

template <typename T>
void CheckRecord() {
    SCOPED_TRACE(RecordName<T>::Get());
    const T original = Sample<T>();
    std::vector<std::string> expected = Dump(original);
    // The original still goes to the serializers with its registry state set, while the expected
    // dump has that state reset. A serializer that let it through would therefore show up as a
    // mismatch.
    if constexpr (std::is_same_v<T, EventInfoWithPubSub>) {
        EventInfoWithPubSub sent = original;
        sent.isForcePlayActive = false;
        sent.originPub.reset();
        expected = Dump(sent);
    }

    RoundTrip("shm", common::ShmSerializer(common::ShmSerializeConfig()),
              common::ShmDeserializer(common::ShmSerializeConfig()), original, expected);
    RoundTrip("someip", common::SomeipSerializer(common::SomeipSerializeConfig()),
              common::SomeipDeserializer(common::SomeipSerializeConfig()), original, expected);

    // The fronts: plain layout by default, or over a flavour.
    RoundTrip("front shm", common::Serializer(), common::Deserializer(), original, expected);
    RoundTrip("front someip", common::Serializer(common::SomeipSerializer(common::SomeipSerializeConfig())),
              common::Deserializer(common::SomeipDeserializer(common::SomeipSerializeConfig())), original,
              expected);

    // Planned from the same value that is sent, because the signal widths follow its string
    // lengths.
    SignalPlan plan;
    plan.Leaf(original);
    if (plan.supported) {
        RoundTrip("signal", common::SignalSerializer(plan.Config()),
                  common::SignalDeserializer(plan.Config()), original, expected);
        common::SignalSerializeConfigChecker checker(plan.Config());
        EXPECT_FALSE(checker.Check(original).HasError());
    } else {
        // Vectors and maps have no signal form: refused, not cut short.
        const auto size = common::SignalSerializer(plan.Config()).GetSize(original);
        EXPECT_TRUE(size.HasError());
    }

    // The SOME/IP configuration checker pairs one node with each member.
    auto tree = SomeipTree(original);
    common::SomeipSerializeConfigChecker consistent(tree);
    EXPECT_FALSE(consistent.Check(original).HasError()) << "configuration tree rejected";
    // The child list is copied as well as the node. Copying the node alone could leave both trees
    // on one list, and the pop_back would then shorten the good tree too.
    auto shorter = std::make_shared<common::SomeipSerializeConfig>(*tree);
    auto fewer = std::make_shared<common::SomeipSerializeConfigList>(*tree->GetChildren());
    // Drops the node of the last top-level member, leaving that member without a partner. This
    // needs a record that enumerates at least one member.
    fewer->pop_back();
    shorter->SetChildren(fewer);
    common::SomeipSerializeConfigChecker inconsistent(shorter);
    EXPECT_EQ(inconsistent.Check(original).GetErrorCode(), common::serialize::ErrorCode::kInconsistent);
}

TEST(RecordSerializeTest, EveryRecordRoundTripsThroughEveryFlavour) {
// Carries its own semicolon, so the list expands into plain statements. A failed record does not
// stop the ones after it; the scoped trace tells which one failed.
#define TIX_CHECK_RECORD(T) CheckRecord<T>();
    TIX_ALL_RECORDS(TIX_CHECK_RECORD)
#undef TIX_CHECK_RECORD
}

// ---- golden plain-layout bytes ----

void Put(Bytes& out, std::uint64_t value, int width) {
    // Low byte first: 0x0102 with width 2 becomes 02 01.
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}
void U8(Bytes& out, std::uint8_t v) {
    Put(out, v, 1);
}
void U16(Bytes& out, std::uint16_t v) {
    Put(out, v, 2);
}
void U32(Bytes& out, std::uint32_t v) {
    Put(out, v, 4);
}
// A four-byte length, then the raw bytes without a terminator: "a" becomes 01 00 00 00 61, and an
// empty text is four zero bytes.
void Text(Bytes& out, const std::string& s) {
    U32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}
// Written out by hand instead of through the record's own enumerate, so a change of member widths
// there shows up here. The block is 36 bytes, with no padding after the one-byte members.
void DefaultE2E(Bytes& out) {
    U8(out, 0);   // e2eProfile
    U32(out, 0);  // dataIdList
    U8(out, 0);   // disableE2ECheck
    U8(out, 0);   // enableCRCHardware
    U32(out, 0);  // minDataLength
    U32(out, 0);  // maxDataLength
    U16(out, 0);  // dataLength
    U32(out, 0);  // maxDeltaCounter
    U8(out, 0);   // dataIdMode
    for (int i = 0; i < 9; ++i) {
        U8(out, 0);  // reserved1..9
    }
    U8(out, 0);   // reservedFlag
    U32(out, 0);  // offset
}
// 84 bytes in total: 48 for its own members and 36 for the E2E block.
void DefaultSetGet(Bytes& out) {
    Text(out, "");  // requestTopicName
    Text(out, "");  // replyTopicName
    for (int i = 0; i < 6; ++i) {
        U32(out, 0);  // frag, list and pool sizes
    }
    Text(out, "");  // iamResource
    U32(out, 0);    // clientSideValue
    U32(out, 0);    // serverSideValue
    Text(out, "");  // qosProfile
    DefaultE2E(out);
}
void DefaultSerializeConfig(Bytes& out) {
    U32(out, 0);    // serializationType
    U8(out, 0);     // structPolicy
    Text(out, "");  // serializeConfigData
}

// Uses EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
template <typename T>
Bytes ShmBytes(const T& value) {
    common::ShmSerializer serializer{common::ShmSerializeConfig()};
    const auto size = serializer.GetSize(value);
    EXPECT_FALSE(size.HasError());
    Bytes bytes(size.GetSize());
    EXPECT_FALSE(serializer.Serialize(value, bytes.data(), bytes.size()).HasError());
    return bytes;
}

TEST(RecordSerializeTest, DDSFieldInfoSendsVlanBeforeNetworkIP) {
    DDSFieldInfo field;
    field.serviceId = 0x0102;
    field.instanceId = 0x0304;
    field.reservedId = 5;
    field.domainId = 6;
    // The three neighbouring texts have equal length but different letters, so swapping two of
    // them changes bytes without changing the size.
    field.vlan = "a";
    field.networkIP = "b";
    field.subnetMask = "c";
    field.hasSetter = true;
    field.notifyInfo.topicName = "n";

    Bytes expected;
    U16(expected, 0x0102);
    U16(expected, 0x0304);
    U16(expected, 5);     // reservedId
    Text(expected, "");   // reservedText
    U16(expected, 6);     // domainId
    Text(expected, "a");  // vlan
    Text(expected, "b");  // networkIP
    Text(expected, "c");  // subnetMask
    Text(expected, "");   // instanceShortName
    Text(expected, "");   // serviceGrant
    U32(expected, 0);     // transportQos
    U8(expected, 0);      // hasNotify
    U8(expected, 1);      // hasSetter
    U8(expected, 0);      // hasGetter
    Text(expected, "n");  // notifyInfo.topicName
    U32(expected, 0);     // fragSize
    U32(expected, 0);     // listSize
    U32(expected, 0);     // poolSize
    Text(expected, "");   // iamResource
    U32(expected, 0);     // historyDepth
    Text(expected, "");   // qosProfile
    DefaultE2E(expected);
    DefaultSetGet(expected);  // setterInfo
    DefaultSetGet(expected);  // getterInfo
    EXPECT_EQ(ShmBytes(field), expected);

    // Decodes the handwritten bytes, not serializer output, so a wrong order shared by both
    // directions cannot cancel itself out.
    DDSFieldInfo decoded;
    ASSERT_FALSE(common::ShmDeserializer(common::ShmSerializeConfig())
                     .Deserialize(decoded, expected.data(), expected.size())
                     .HasError());
    EXPECT_EQ(decoded.vlan, "a");
    EXPECT_EQ(decoded.networkIP, "b");
}

TEST(RecordSerializeTest, MethodRegisterInfoSendsInstanceIdBeforeServiceId) {
    MethodRegisterInfo method;
    method.appName = "p";
    method.methodName = "m";
    // The two ids must differ, or the swapped order would give the same bytes.
    method.instanceId = 0x0001;
    method.serviceId = 0x0002;
    method.isFireAndForget = true;

    Bytes expected;
    Text(expected, "p");
    Text(expected, "m");
    U32(expected, 0);  // driverMethodInfo
    U16(expected, 1);  // instanceId
    U16(expected, 2);  // serviceId
    U32(expected, 0);  // requestArgs
    U32(expected, 0);  // responseArgs
    U32(expected, 0);  // nodePid
    DefaultSerializeConfig(expected);
    DefaultSerializeConfig(expected);
    Text(expected, "");  // outputDataTypeName
    Text(expected, "");  // inputDataTypeName
    U32(expected, 0);    // errorDomains
    Text(expected, "");  // domainName
    U8(expected, 1);     // isFireAndForget
    U8(expected, 0);     // isOnline
    Text(expected, "");  // instanceHandle
    Text(expected, "");  // serviceName
    EXPECT_EQ(ShmBytes(method), expected);

    // SOME/IP (big-endian by default) carries the value 1 before the value 2 too.
    common::SomeipSerializer someip{common::SomeipSerializeConfig()};
    Bytes bytes(someip.GetSize(method).GetSize());
    ASSERT_FALSE(someip.Serialize(method, bytes.data(), bytes.size()).HasError());
    // Searched for anywhere in the payload, so the test does not depend on the SOME/IP length
    // fields. The other members must not produce either pattern by chance, which matters when more
    // of them are set.
    const Bytes oneTwo = {0x00, 0x01, 0x00, 0x02};
    const Bytes twoOne = {0x00, 0x02, 0x00, 0x01};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), oneTwo.begin(), oneTwo.end()), bytes.end());
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), twoOne.begin(), twoOne.end()), bytes.end());
}

TEST(RecordSerializeTest, SerializeConfigDataKeepsZeroBytes) {
    SerializeConfig config;
    config.serializationType = SerializationType::SOMEIP;
    config.structPolicy = StructSerializationPolicy::DISABLE_OUT_LAYER_ALIGNMENT;
    // The s suffix keeps all five bytes. Built from a plain character pointer, the string would
    // end at its leading zero byte and be empty.
    config.serializeConfigData = "\0\x01\0\xff\0"s;

    Bytes expected;
    // The literal numbers also pin the enumerators: renumbering SOMEIP or the structPolicy value
    // changes the wire format and fails here.
    U32(expected, 3);
    U8(expected, 1);
    U32(expected, 5);
    for (std::uint8_t b : std::initializer_list<std::uint8_t>{0x00, 0x01, 0x00, 0xff, 0x00}) {
        U8(expected, b);
    }
    EXPECT_EQ(ShmBytes(config), expected);

    // Generic, since the serializers are unrelated types as far as this test goes. A fatal
    // assertion leaves only the lambda, so the remaining flavours still run.
    auto check = [&config](const char* flavour, const auto& serializer, const auto& deserializer) {
        SCOPED_TRACE(flavour);
        Bytes bytes(serializer.GetSize(config).GetSize());
        ASSERT_FALSE(serializer.Serialize(config, bytes.data(), bytes.size()).HasError());
        SerializeConfig decoded;
        ASSERT_FALSE(deserializer.Deserialize(decoded, bytes.data(), bytes.size()).HasError());
        EXPECT_EQ(decoded.serializeConfigData, config.serializeConfigData);
        EXPECT_EQ(decoded.serializeConfigData.size(), 5U);
    };
    check("shm", common::ShmSerializer(common::ShmSerializeConfig()),
          common::ShmDeserializer(common::ShmSerializeConfig()));
    check("someip", common::SomeipSerializer(common::SomeipSerializeConfig()),
          common::SomeipDeserializer(common::SomeipSerializeConfig()));
    // The text gets a signal of 5 * 8 = 40 bits, taken from its stored size, so the zero bytes
    // count like any others.
    SignalPlan plan;
    plan.Leaf(config);
    check("signal", common::SignalSerializer(plan.Config()), common::SignalDeserializer(plan.Config()));
}

TEST(RecordSerializeTest, MapsTravelInKeyOrderWithBothHalves) {
    // A registration with both bindings sends the DDS entry first, and each
    // entry carries both halves of EventInfo.
    EventRegisterInfo event;
    // Inserted before the DDS entry on purpose: the expected order then has to come from the map's
    // keys, not from the order of insertion.
    event.driverEventInfo[DriverType::SOMEIP].someipEventInfo.eventId = 7;
    event.driverEventInfo[DriverType::DDS].ddsEventInfo.topicName = "t";
    const Bytes bytes = ShmBytes(event);

    Bytes prefix;
    Text(prefix, "");  // shortName
    Text(prefix, "");  // appName
    U32(prefix, 2);    // two entries
    U16(prefix, 0);    // DDS first
    // Must come before std::equal, which reads as many bytes from the output as the prefix holds,
    // here 14.
    ASSERT_GE(bytes.size(), prefix.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin()));

    // A DDS-only registration decodes with a default SOME/IP half.
    EventRegisterInfo ddsOnly;
    // The subscript creates the entry with both halves default-constructed; only the DDS half is
    // then filled.
    ddsOnly.driverEventInfo[DriverType::DDS].ddsEventInfo = test::Filled<DDSEventInfo>();
    const Bytes ddsBytes = ShmBytes(ddsOnly);
    EventRegisterInfo decoded;
    ASSERT_FALSE(common::ShmDeserializer(common::ShmSerializeConfig())
                     .Deserialize(decoded, ddsBytes.data(), ddsBytes.size())
                     .HasError());
    // Fatal because at() below would throw if the entry were absent.
    ASSERT_EQ(decoded.driverEventInfo.size(), 1U);
    EXPECT_EQ(Dump(decoded.driverEventInfo.at(DriverType::DDS).someipEventInfo), Dump(SomeipEventInfo{}));
    EXPECT_EQ(Dump(decoded), Dump(ddsOnly));
}

}  // namespace
}  // namespace wardend
}  // namespace tix
