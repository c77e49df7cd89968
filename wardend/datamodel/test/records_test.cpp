// Default construction and the enumerate lists of every record.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "record_test_util.h"
#include "tix/wardend/records.h"

namespace tix {
namespace wardend {
namespace {

using test::IsMap;
using test::IsRecord;
using test::IsVector;

// Counts the members of an aggregate: the largest N for which T{x1..xN}
// compiles with x convertible to any member type.
struct AnyMember {
    // Declared without a body, which is enough because the conversion is used in unevaluated
    // expressions.
    template <typename U>
    operator U&() const;
};

template <typename T, typename Seq, typename = void>
struct BraceInitializable : std::false_type {};
// The comma expression yields one AnyMember per index, so a sequence of length 3 tests T{x, x, x}.
template <typename T, std::size_t... I>
struct BraceInitializable<T, std::index_sequence<I...>, std::void_t<decltype(T{(void(I), AnyMember{})...})>>
    : std::true_type {};

// Tries one more initializer until the braces stop compiling. NodeEntityInfo accepts one and two
// but not three, so the result is 2. A nested record takes one initializer and counts as one
// member.
template <typename T, std::size_t N = 0>
constexpr std::size_t DeclaredMembers() {
    if constexpr (BraceInitializable<T, std::make_index_sequence<N + 1>>::value) {
        return DeclaredMembers<T, N + 1>();
    } else {
        return N;
    }
}

// Addresses of the top-level members, in enumerate order.
struct AddressRecorder {
    // Does not descend: a nested record adds the one address of the member that holds it.
    template <typename T>
    void operator()(const T& member) {
        // The common pointer type lets members of different types be stored together and compared
        // by position.
        addresses.push_back(reinterpret_cast<const char*>(&member));
    }
    std::vector<const char*> addresses;
};

// Paths of every leaf that is not 0, false or empty.
class DefaultChecker {
  public:
    template <typename T>
    void operator()(const T& member) {
        Check(member);
        // Advances after the check, so index_ is the position of the current member while Report()
        // runs.
        ++index_;
    }

    template <typename T>
    void Check(const T& value) {
        if constexpr (IsRecord<T>::value) {
            // A nested record numbers its own members from 0. The outer index is put back
            // afterwards, so a bad second member inside the first member is reported as "0.1" and
            // later outer members keep their numbers.
            std::size_t saved = index_;
            path_.push_back(std::to_string(saved));
            index_ = 0;
            value.enumerate(*this);
            index_ = saved;
            path_.pop_back();
        } else if constexpr (std::is_enum_v<T> || std::is_arithmetic_v<T>) {
            // For an enumeration T{} is the value 0, whether or not an enumerator has that value.
            if (value != T{}) {
                Report();
            }
        } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsMap<T>::value) {
            if (!value.empty()) {
                Report();
            }
        } else {
            static_assert(test::AlwaysFalse<T>::value, "unknown member type");
        }
    }

    std::vector<std::string> nonDefault;

  private:
    void Report() {
        std::string p;
        for (const auto& s : path_) {
            p += s + ".";
        }
        nonDefault.push_back(p + std::to_string(index_));
    }
    std::vector<std::string> path_;
    std::size_t index_{0U};
};

// Left undefined, so CheckRecord does not compile for a type that TIX_ALL_RECORDS lacks.
template <typename T>
struct RecordName;
#define TIX_RECORD_NAME(T)                      \
    template <>                                 \
    struct RecordName<T> {                      \
        static const char* Get() { return #T; } \
    };
TIX_ALL_RECORDS(TIX_RECORD_NAME)
#undef TIX_RECORD_NAME

template <typename T>
void CheckRecord() {
    // Adds the record's name to each failure below; the checks themselves are the same for all
    // types.
    SCOPED_TRACE(RecordName<T>::Get());
    static_assert(
        std::is_default_constructible_v<T> && std::is_copy_assignable_v<T> && std::is_move_assignable_v<T>,
        "records are plain values");

    // Default construction: every number 0, flag false, text and container empty.
    const T record{};
    DefaultChecker checker;
    record.enumerate(checker);
    // The streamed message is evaluated on failure alone, when the vector has a first element, so
    // front() is not called on an empty one.
    EXPECT_TRUE(checker.nonDefault.empty()) << "first non-default member " << checker.nonDefault.front();

    AddressRecorder recorder;
    record.enumerate(recorder);
    T mutableRecord{};
    AddressRecorder mutableRecorder;
    mutableRecord.enumerate(mutableRecorder);
    EXPECT_EQ(recorder.addresses.size(), mutableRecorder.addresses.size())
        << "const and mutable lists differ";

    // Every declared member is enumerated exactly once ...
    if constexpr (!std::is_same_v<T, EventInfoWithPubSub>) {
        // Catches a member that was declared but left out of the macro's list. EventInfoWithPubSub
        // is exempt because it declares seven members and enumerates five.
        EXPECT_EQ(recorder.addresses.size(), DeclaredMembers<T>());
    }
    // ... in declaration order; DDSFieldInfo alone departs from it.
    if constexpr (!std::is_same_v<T, DDSFieldInfo>) {
        for (std::size_t i = 1; i < recorder.addresses.size(); ++i) {
            // Strictly rising addresses also rule out a member listed twice, which the count alone
            // would miss if another were left out.
            EXPECT_LT(recorder.addresses[i - 1], recorder.addresses[i]) << "member " << i << " out of order";
        }
    }
}

TEST(RecordsTest, EveryRecordDefaultsToZeroAndEnumeratesEachMemberInOrder) {
#define TIX_CHECK_RECORD(T) CheckRecord<T>();
    TIX_ALL_RECORDS(TIX_CHECK_RECORD)
#undef TIX_CHECK_RECORD
}

TEST(RecordsTest, OrderTraps) {
    // DDSFieldInfo is declared with networkIP before vlan but sends vlan first.
    DDSFieldInfo field;
    AddressRecorder fieldOrder;
    field.enumerate(fieldOrder);
    // Must stop the test on a wrong size, since the lines below index into the vector.
    ASSERT_EQ(fieldOrder.addresses.size(), 17U);
    EXPECT_EQ(fieldOrder.addresses[4], reinterpret_cast<const char*>(&field.domainId));
    EXPECT_EQ(fieldOrder.addresses[5], reinterpret_cast<const char*>(&field.vlan));
    EXPECT_EQ(fieldOrder.addresses[6], reinterpret_cast<const char*>(&field.networkIP));
    EXPECT_EQ(fieldOrder.addresses[7], reinterpret_cast<const char*>(&field.subnetMask));
    // Shows that the declaration really runs the other way round, so the exemption in CheckRecord
    // is still needed.
    EXPECT_LT(&field.networkIP, &field.vlan);

    // MethodRegisterInfo sends instanceId before serviceId.
    MethodRegisterInfo method;
    AddressRecorder methodOrder;
    method.enumerate(methodOrder);
    ASSERT_EQ(methodOrder.addresses.size(), 18U);
    // The general order check covers this record as well, so instanceId is also declared before
    // serviceId.
    EXPECT_EQ(methodOrder.addresses[3], reinterpret_cast<const char*>(&method.instanceId));
    EXPECT_EQ(methodOrder.addresses[4], reinterpret_cast<const char*>(&method.serviceId));

    // EventInfoWithPubSub sends its first five members only.
    EventInfoWithPubSub event;
    AddressRecorder eventOrder;
    event.enumerate(eventOrder);
    ASSERT_EQ(eventOrder.addresses.size(), 5U);
    EXPECT_EQ(eventOrder.addresses[4], reinterpret_cast<const char*>(&event.uuid));
    // These two members are outside the enumerate list, so DefaultChecker does not see them and
    // their defaults are checked here.
    EXPECT_FALSE(event.isForcePlayActive);
    EXPECT_FALSE(event.originPub.has_value());
}

TEST(RecordsTest, EnumerationWidthsAndValues) {
    // The widths are compile-time checks: a changed underlying type stops the build before any
    // test runs.
    static_assert(std::is_same_v<std::underlying_type_t<DriverType>, std::uint16_t>);
    static_assert(std::is_same_v<std::underlying_type_t<AppRegisterInfoType>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<ReturnCode>, std::uint16_t>);
    static_assert(std::is_same_v<std::underlying_type_t<RegisterInfoType>, std::uint16_t>);
    static_assert(std::is_same_v<std::underlying_type_t<ListenerType>, std::uint16_t>);
    static_assert(std::is_same_v<std::underlying_type_t<SerializationType>, std::uint32_t>);
    static_assert(std::is_same_v<std::underlying_type_t<StructSerializationPolicy>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<DurabilityQos>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<HistoryQos>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<ReliabilityKind>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<ScheduleMode>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<TransportQos>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<E2EProfile>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<E2EDataIDMode>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<RequestMode>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<LatencyMode>, std::uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<QuerySubInfoType>, std::uint16_t>);

    // Pins chosen numeric values, so inserting or reordering enumerators ahead of them shows up
    // here.
    EXPECT_EQ(static_cast<int>(AppRegisterInfoType::LISTENER_RESULT), 5);
    EXPECT_EQ(static_cast<int>(SerializationType::SOMEIP), 3);
    EXPECT_EQ(static_cast<int>(TransportQos::DSHM_MBUF), 4);
    EXPECT_EQ(static_cast<int>(TransportQos::PCIE), 6);
    EXPECT_EQ(static_cast<int>(E2EDataIDMode::NIBBLE), 3);
    EXPECT_EQ(static_cast<int>(LatencyMode::LATENCY_OFF), 1);
    EXPECT_EQ(static_cast<int>(QuerySubInfoType::E2E_INFO), 1);
    EXPECT_EQ(ServiceRegisterInfo{}.driverType, DriverType::DDS);
}

// The publisher a forced replay displaced lies apart from its entry: an
// entry without one costs a pointer, and a copy of an entry holds a copy of
// it, not the same one.
TEST(RecordsTest, DisplacedPublisherLiesApartAndIsCopiedWithItsEntry) {
    // Holds because a unique_ptr with the default deleter is as large as a plain pointer on the
    // usual standard libraries.
    static_assert(sizeof(decltype(EventInfoWithPubSub::originPub)) == sizeof(void*));
    EventInfoWithPubSub entry;
    EXPECT_FALSE(entry.originPub.has_value());
    EventRegisterInfo displaced;
    // Long enough that std::string usually keeps it on the heap, so the copy has to duplicate a
    // separate buffer.
    displaced.shortName = "/a/displaced/event/name/longer/than/short";
    entry.originPub.emplace("app", displaced);
    ASSERT_TRUE(entry.originPub.has_value());

    EventInfoWithPubSub copy = entry;
    ASSERT_TRUE(copy.originPub.has_value());
    // Different addresses prove two objects; the write through the copy below then shows that the
    // entry keeps "app".
    EXPECT_NE(&*copy.originPub, &*entry.originPub);
    copy.originPub->first = "other";
    EXPECT_EQ(entry.originPub->first, "app");
    EXPECT_EQ(copy.originPub->second.shortName, displaced.shortName);

    EventInfoWithPubSub assigned;
    assigned = entry;
    EXPECT_EQ(assigned.originPub->first, "app");
    // Move assignment from an empty entry has to drop the held publisher, not keep it.
    assigned = EventInfoWithPubSub{};
    EXPECT_FALSE(assigned.originPub.has_value());

    // Taken before the move, to show that moving an entry passes the same object on without a new
    // allocation.
    const auto* held = &*entry.originPub;
    EventInfoWithPubSub moved = std::move(entry);
    EXPECT_EQ(&*moved.originPub, held);
    moved.originPub.reset();
    EXPECT_FALSE(moved.originPub.has_value());
}

}  // namespace
}  // namespace wardend
}  // namespace tix
