/*
 * Supplies the record tests with a list of record types, compile-time type traits and two
 * recursive visitors. Dumper reads a record into text lines that can be compared, and Filler
 * writes values into one; both choose a branch by the member's type and go into nested records
 * through enumerate(). A member type that no branch knows stops the build. The free functions
 * Dump() and Filled() start from a fresh visitor, so equal input gives equal output. A record type
 * missing from TIX_ALL_RECORDS is left out of the tests that expand the list.
 */
#ifndef TIX_WARDEND_TEST_RECORD_TEST_UTIL_H
#define TIX_WARDEND_TEST_RECORD_TEST_UTIL_H

// Visitors the record tests share: a dump of every leaf value, a filler that
// gives every member a non-default value, and record traits.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tix/wardend/records.h"

// Every record type, as X(Type).
// clang-format off
#define TIX_ALL_RECORDS(X)                                                                         \
    X(E2EConfigInfo) X(EventE2EConfigInfo) X(AppE2EConfigInfo) X(SerializeConfig)                  \
    X(PduConfigInfo) X(IsignalInfo) X(PeerEndpoint) X(PeerUnicast)                                 \
    X(PeerMulticast) X(EventRegisterInfo) X(EventInfo) X(DDSEventInfo)                             \
    X(SomeipEventInfo) X(MethodRegisterInfo) X(MethodInfo) X(DDSMethodInfo)                        \
    X(SomeipMethodInfo) X(AppRegisterInfo) X(NodeCommonRegisterInfo) X(NodePidInfo)                \
    X(LatencyInfo) X(LatencyModeAckInfo) X(ListenerParams) X(FieldRegisterInfo)                    \
    X(FieldInfo) X(DDSFieldInfo) X(DDSNotifyInfo) X(DDSSetGetInfo)                                 \
    X(SomeipFieldInfo) X(SomeipNotifyInfo) X(SomeipSetGetInfo) X(EventInfoWithPubSub)              \
    X(MethodInfoWithPubSub) X(FieldInfoWithPubSub) X(ServiceInfoWithPubSub) X(ServiceRegisterInfo) \
    X(NodeInfo) X(NodeInfoWithAppName) X(NodeEntityInfo) X(RegisterNodeInfo)                       \
    X(QueryDataTypeIndex) X(QuerySubEventInfoIndex) X(MethodDatatypeInfo) X(ErrorDomainInfo)       \
    X(LatencyIndex) X(LatencySwitch) X(LatencyQueryInfo) X(LatencyResult)                          \
    X(LatencyResultInfo) X(LatencyStatus)
// clang-format on

namespace tix {
namespace wardend {
namespace test {

// Serves as the argument type for the IsRecord probe. T& also binds to const members, so it fits
// both enumerate() overloads.
struct NullVisitor {
    template <typename T>
    void operator()(T&) {}
};

template <typename T, typename = void>
struct IsRecord : std::false_type {};
// Chosen when enumerate() accepts a visitor. For other types void_t turns the invalid call into a
// quiet fallback to the false primary template.
template <typename T>
struct IsRecord<T, std::void_t<decltype(std::declval<T&>().enumerate(std::declval<NullVisitor&>()))>>
    : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

// Depends on T so that the static_assert using it fires when the last branch is instantiated, not
// when the template is first parsed.
template <typename T>
struct AlwaysFalse : std::false_type {};

// One line per leaf value, containers with their sizes, records in braces.
class Dumper {
  public:
    template <typename T>
    void operator()(const T& value) {
        Dump(value);
    }

    template <typename T>
    void Dump(const T& value) {
        if constexpr (IsRecord<T>::value) {
            // The braces keep record boundaries visible, so moving a value from one nested record
            // to its neighbour changes the dump.
            lines.emplace_back("{");
            value.enumerate(*this);
            lines.emplace_back("}");
        } else if constexpr (std::is_enum_v<T>) {
            lines.push_back("enum " + std::to_string(static_cast<std::uint64_t>(value)));
        } else if constexpr (std::is_same_v<T, bool>) {
            // Tested before the integral branch because bool is an integral type too and would
            // otherwise print as an int.
            lines.push_back(value ? "bool 1" : "bool 0");
        } else if constexpr (std::is_integral_v<T>) {
            // Unary plus promotes 8-bit and 16-bit values to int, so they print as numbers.
            lines.push_back("int " + std::to_string(+value));
        } else if constexpr (std::is_same_v<T, std::string>) {
            // Hex keeps embedded NUL and unprintable bytes visible: "t1" becomes "text 7431".
            std::string hex = "text ";
            static const char* digits = "0123456789abcdef";
            for (const char ch : value) {
                // Where char is signed, byte 0x80 would be negative and index before the start of
                // digits.
                const auto c = static_cast<unsigned char>(ch);
                hex += digits[c >> 4];
                hex += digits[c & 0xF];
            }
            lines.push_back(hex);
        } else if constexpr (IsVector<T>::value) {
            // The size comes before the elements, so an empty vector still leaves a line and
            // neighbouring vectors cannot run together.
            lines.push_back("vector " + std::to_string(value.size()));
            for (const auto& element : value) {
                Dump(element);
            }
        } else if constexpr (IsMap<T>::value) {
            lines.push_back("map " + std::to_string(value.size()));
            // std::map iterates in key order, so the order of insertion does not show in the dump.
            for (const auto& entry : value) {
                Dump(entry.first);
                Dump(entry.second);
            }
        } else {
            static_assert(AlwaysFalse<T>::value, "member type the dump does not know");
        }
    }

    // Grows with every call; a reused Dumper appends to its earlier output.
    std::vector<std::string> lines;
};

template <typename T>
std::vector<std::string> Dump(const T& record) {
    Dumper dumper;
    dumper.Dump(record);
    return dumper.lines;
}

// Gives every member reached through enumerate a non-default value: numbers
// from a running counter (signed ones alternate in sign), flags true, texts
// "t<counter>", two elements per vector, two entries per map.
class Filler {
  public:
    template <typename T>
    void operator()(T& value) {
        Fill(value);
    }

    template <typename T>
    void Fill(T& value) {
        if constexpr (IsRecord<T>::value) {
            value.enumerate(*this);
        } else if constexpr (std::is_enum_v<T>) {
            using U = std::underlying_type_t<T>;
            // The result lies in 1 to 250, which fits 8 bits and is not 0, but it need not be a
            // declared enumerator.
            value = static_cast<T>(static_cast<U>(Next() % 250U + 1U));
        } else if constexpr (std::is_same_v<T, bool>) {
            value = true;
        } else if constexpr (std::is_integral_v<T>) {
            std::uint64_t n = Next();
            if constexpr (std::is_signed_v<T>) {
                // The magnitude stays within 1 to 100, which fits any signed width: counter 4
                // gives -5 and counter 5 gives 6.
                value = static_cast<T>((n % 2U == 0U) ? -static_cast<std::int64_t>(n % 100U + 1U)
                                                      : static_cast<std::int64_t>(n % 100U + 1U));
            } else {
                // Spread values over the type's width, never 0.
                value = static_cast<T>(n * 0x9E3779B97F4A7C15ULL);
                // The cast keeps the low bits, which can all be zero: for an 8-bit type counter
                // 256 gives 0, and that would look like a default.
                if (value == 0) {
                    value = 1;
                }
            }
        } else if constexpr (std::is_same_v<T, std::string>) {
            value = "t" + std::to_string(Next());
        } else if constexpr (IsVector<T>::value) {
            // Two elements, filled from different counter values, let a test notice a lost or
            // swapped element.
            value.resize(2);
            for (auto& element : value) {
                Fill(element);
            }
        } else if constexpr (IsMap<T>::value) {
            // Narrow keys can repeat, and emplace drops a duplicate, hence the retries. The limit
            // of 8 ends the loop for a key type such as bool, which is filled with true each time.
            for (int tries = 0; tries < 8 && value.size() < 2U; ++tries) {
                typename T::key_type key{};
                Fill(key);
                typename T::mapped_type mapped{};
                Fill(mapped);
                value.emplace(std::move(key), std::move(mapped));
            }
        } else {
            static_assert(AlwaysFalse<T>::value, "member type the filler does not know");
        }
    }

  private:
    // Increments first, so the first number handed out is 1.
    std::uint64_t Next() { return ++counter_; }
    std::uint64_t counter_{0U};
};

template <typename T>
T Filled() {
    // Members that enumerate() does not reach keep their default values, such as isForcePlayActive
    // in EventInfoWithPubSub.
    T record{};
    Filler filler;
    filler.Fill(record);
    return record;
}

}  // namespace test
}  // namespace wardend
}  // namespace tix

#endif
