// Orderings of the registry keys and the DDS field key map.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tix/wardend/dds_field_index_map.h"
#include "tix/wardend/registry_keys.h"

namespace tix {
namespace wardend {
namespace {

using namespace std::string_literals;

// kSame means that neither key is less than the other, which is how std::map and std::set decide
// that two keys are equal.
enum class Order { kLess, kSame, kGreater };

template <typename K>
Order Compare(const K& a, const K& b) {
    // Both directions are evaluated, so each comparison in these tests also checks that the order
    // is asymmetric.
    bool ab = a < b;
    bool ba = b < a;
    EXPECT_FALSE(ab && ba) << "both a < b and b < a";
    return ab ? Order::kLess : (ba ? Order::kGreater : Order::kSame);
}

// The instance comes last, unlike in the key's constructor, so that most calls can leave it at 1.
TixWardendDDSEventIndex Event(std::uint16_t service, const String& segment, const String& topic,
                              std::uint16_t domain, std::uint16_t instance = 1) {
    return TixWardendDDSEventIndex(service, instance, segment, topic, domain);
}

TixWardendDDSMethodIndex Method(const String& segment, const String& request, const String& reply,
                                const String& name, std::uint16_t domain = 0) {
    // The constructor takes neither segment nor domain, so both are set afterwards. Service 1 and
    // instance 2 are the same for every key made here.
    TixWardendDDSMethodIndex key(1, 2, request, reply, name);
    key.networkSegment = segment;
    key.domainId = domain;
    return key;
}

// With the three part ids left at -1 the result is an event's or a method's key; passing any other
// part id makes it a field's key.
TixWardendSOMEIPIndex Someip(const String& segment, std::uint16_t id, std::int32_t notify = -1,
                             std::int32_t setter = -1, std::int32_t getter = -1, std::uint16_t service = 1) {
    TixWardendSOMEIPIndex key;
    key.serviceId = service;
    key.instanceId = 1;
    key.networkSegment = segment;
    key.id = id;
    key.fieldId.notifyEventId = notify;
    key.fieldId.setterMethodId = setter;
    key.fieldId.getterMethodId = getter;
    return key;
}

// Service 7 and instance 1 are fixed; tests that need others overwrite them on the returned key.
TixWardendDDSFieldIndex Field(const String& name, const String& topic, bool setterOrGetter,
                              std::uint16_t domain = 0, const String& segment = "10.0.0.0") {
    TixWardendDDSFieldIndex key;
    key.serviceId = 7;
    key.instanceId = 1;
    key.networkSegment = segment;
    key.domainId = domain;
    key.fieldName = name;
    key.notifyTopicName = topic;
    key.hasSetterOrGetter = setterOrGetter;
    return key;
}

TEST(RegistryKeysTest, ConstructionAndDefaults) {
    // Each argument has its own value, so two swapped constructor parameters of the same type
    // would be noticed.
    TixWardendDDSEventIndex event(1, 2, "seg", "topic", 3);
    EXPECT_EQ(event.serviceId, 1);
    EXPECT_EQ(event.instanceId, 2);
    EXPECT_EQ(event.networkSegment, "seg");
    EXPECT_EQ(event.topicName, "topic");
    EXPECT_EQ(event.domainId, 3);

    TixWardendDDSMethodIndex method(1, 2, "req", "rep", "name");
    EXPECT_EQ(method.requestTopicName, "req");
    EXPECT_EQ(method.replyTopicName, "rep");
    EXPECT_EQ(method.methodName, "name");
    EXPECT_TRUE(method.networkSegment.empty());
    EXPECT_EQ(method.domainId, 0);

    // The default SOME/IP key is an event's or method's key: no field parts.
    TixWardendSOMEIPIndex someip;
    EXPECT_EQ(someip.fieldId.notifyEventId, -1);
    EXPECT_EQ(someip.fieldId.setterMethodId, -1);
    EXPECT_EQ(someip.fieldId.getterMethodId, -1);
    EXPECT_EQ(someip.id, 0);
    EXPECT_FALSE(TixWardendDDSFieldIndex{}.hasSetterOrGetter);
}

TEST(RegistryKeysTest, TextOrderIsBytewiseUnsignedWithShorterPrefixFirst) {
    struct Case {
        String a;
        String b;
        Order expected;
    };
    // The s suffix matters for texts with a NUL: without it "a\0b" would be cut to "a" when
    // converted from a C string.
    const std::vector<Case> cases = {
        {"a", "ab", Order::kLess},              // shorter prefix first
        {"", "a", Order::kLess},                // empty first
        {"a\0b"s, "a\0c"s, Order::kLess},       // bytes after an embedded NUL count
        {"a"s, "a\0"s, Order::kLess},           // a NUL byte still makes the text longer
        {"a\0"s, "a\0"s, Order::kSame},         // same bytes, same key
        {"a\0b"s, "a"s, Order::kGreater},       //
        {"\x7f", "\x80", Order::kLess},         // unsigned: 0x80 is above 0x7f
        {"\xff", "a", Order::kGreater},         //
        {"10.0.0.0", "9.0.0.0", Order::kLess},  // text, not number
        {"B", "a", Order::kLess},               // case-sensitive byte order
    };
    for (const auto& c : cases) {
        // PrintToString escapes unprintable bytes, so a failing case with a NUL or 0x80 stays
        // readable in the trace.
        SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
        // Each pair of texts is put into one text member at a time while the other members stay
        // equal, so that member alone decides the result. This covers all four key types.
        EXPECT_EQ(Compare(Event(1, c.a, "t", 0), Event(1, c.b, "t", 0)), c.expected);
        EXPECT_EQ(Compare(Event(1, "s", c.a, 0), Event(1, "s", c.b, 0)), c.expected);
        EXPECT_EQ(Compare(Method(c.a, "q", "r", "m"), Method(c.b, "q", "r", "m")), c.expected);
        EXPECT_EQ(Compare(Method("s", "q", "r", c.a), Method("s", "q", "r", c.b)), c.expected);
        EXPECT_EQ(Compare(Someip(c.a, 1), Someip(c.b, 1)), c.expected);
        EXPECT_EQ(Compare(Field(c.a, "", false), Field(c.b, "", false)), c.expected);
    }
}

TEST(RegistryKeysTest, MemberPrecedence) {
    // DDS event: service, instance, segment, topic, domain.
    EXPECT_EQ(Compare(Event(1, "z", "z", 9), Event(2, "a", "a", 0)), Order::kLess);
    // In most of these pairs the deciding member says less while the later ones say greater. Here
    // instance 1 against 2 decides although segment, topic and domain point the other way, so a
    // wrong precedence flips the result.
    EXPECT_EQ(Compare(Event(1, "z", "z", 9, 1), Event(1, "a", "a", 0, 2)), Order::kLess);
    EXPECT_EQ(Compare(Event(1, "a", "z", 9), Event(1, "b", "a", 0)), Order::kLess);
    // The topic "a" is a prefix of "ab" and comes first, although its domain 9 is above 0.
    EXPECT_EQ(Compare(Event(1, "s", "a", 9), Event(1, "s", "ab", 0)), Order::kLess);
    // With all else equal the domain decides, so one topic on two domains makes two keys.
    EXPECT_EQ(Compare(Event(1, "s", "t", 0), Event(1, "s", "t", 1)), Order::kLess);
    EXPECT_EQ(Compare(Event(1, "s", "t", 1), Event(1, "s", "t", 1)), Order::kSame);

    // DDS method: segment before the topics, then request, reply, name, domain.
    EXPECT_EQ(Compare(Method("10.0.0.0", "z", "z", "z"), Method("9.0.0.0", "a", "a", "a")), Order::kLess);
    EXPECT_EQ(Compare(Method("s", "a", "z", "z"), Method("s", "b", "a", "a")), Order::kLess);
    EXPECT_EQ(Compare(Method("s", "q", "a", "z"), Method("s", "q", "b", "a")), Order::kLess);
    EXPECT_EQ(Compare(Method("s", "q", "r", "a", 9), Method("s", "q", "r", "b", 0)), Order::kLess);
    EXPECT_EQ(Compare(Method("s", "q", "r", "m", 0), Method("s", "q", "r", "m", 1)), Order::kLess);

    // SOME/IP: service, instance, segment, id, then the field parts as signed numbers.
    EXPECT_EQ(Compare(Someip("z", 9, 1, 1, 1, 1), Someip("a", 0, -1, -1, -1, 2)), Order::kLess);
    EXPECT_EQ(Compare(Someip("a", 9), Someip("b", 0)), Order::kLess);
    // The id 1 against 2 decides before the field parts 5 and -1 are looked at.
    EXPECT_EQ(Compare(Someip("s", 1, 5), Someip("s", 2, -1)), Order::kLess);
    // An absent notifier sorts before event 1 because -1 is signed; read as unsigned it would be
    // the largest number and come last.
    EXPECT_EQ(Compare(Someip("s", 0, -1, 5, -1), Someip("s", 0, 1, -1, -1)), Order::kLess);
    // The notifier parts are equal, so setter -1 against 0 decides, ahead of getter 7 against -1.
    EXPECT_EQ(Compare(Someip("s", 0, 1, -1, 7), Someip("s", 0, 1, 0, -1)), Order::kLess);
    EXPECT_EQ(Compare(Someip("s", 0, 1, 2, -1), Someip("s", 0, 1, 2, 0)), Order::kLess);
    // Ids compare as unsigned 16-bit numbers; read as signed, 0xFFFF would be -1 and come first.
    EXPECT_EQ(Compare(Someip("s", 0, 0xFFFF), Someip("s", 0, 0x7FFF)), Order::kGreater);
    // An event key and a method key with the same id are the same key.
    EXPECT_EQ(Compare(Someip("s", 30), Someip("s", 30)), Order::kSame);

    // DDS field: the instance quadruple first; domain before the field name.
    EXPECT_EQ(Compare(Field("z", "z", true, 0), Field("a", "a", true, 1)), Order::kLess);
    // The segment "a" against "b" decides before the names "z" and "a" are reached.
    EXPECT_EQ(Compare(Field("z", "", false, 0, "a"), Field("a", "", false, 0, "b")), Order::kLess);
}

// Checks the four laws of a strict weak ordering over every triple.
template <typename K>
void ExpectStrictWeakOrder(const std::vector<K>& keys) {
    const std::size_t n = keys.size();
    // Holds the result of each ordered pair, so the triple loop below reads a table and does not
    // compare texts again. For the 240 field keys that means 57,600 comparisons serving about 13.8
    // million triples.
    std::vector<std::vector<char>> less(n, std::vector<char>(n));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            less[i][j] = keys[i] < keys[j];
        }
    }
    // Violations are counted and checked once at the end, so a broken order gives one failure and
    // not thousands.
    std::size_t violations = 0;
    for (std::size_t i = 0; i < n; ++i) {
        violations += less[i][i] ? 1u : 0u;  // irreflexive
        for (std::size_t j = 0; j < n; ++j) {
            violations += (less[i][j] && less[j][i]) ? 1u : 0u;  // asymmetric
            for (std::size_t k = 0; k < n; ++k) {
                violations += (less[i][j] && less[j][k] && !less[i][k]) ? 1u : 0u;  // transitive
                // Two keys are equivalent when neither is less than the other.
                bool eqIJ = !less[i][j] && !less[j][i];
                bool eqJK = !less[j][k] && !less[k][j];
                bool eqIK = !less[i][k] && !less[k][i];
                // The law that IsSameDDSField would break: on one topic, x with a setter matches z
                // without one, and z matches y with a setter, yet x and y differ.
                violations += (eqIJ && eqJK && !eqIK) ? 1 : 0;  // equivalence is transitive
            }
        }
    }
    EXPECT_EQ(violations, 0U);

    // A set built in any insertion order holds the same keys in the same order.
    std::mt19937 rng(42);
    std::vector<K> shuffled = keys;
    // The input may repeat keys, so the sets are compared with this one and not with keys.size().
    // The method keys, for example, ignore the service and so hold 50 distinct keys among 100.
    std::set<K> reference(keys.begin(), keys.end());
    for (int round = 0; round < 5; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        std::set<K> set(shuffled.begin(), shuffled.end());
        // Has to stop on a mismatch, because std::equal below reads as many elements from
        // reference as set holds.
        ASSERT_EQ(set.size(), reference.size());
        // The keys have no operator==, so equality is expressed through the order itself.
        EXPECT_TRUE(std::equal(set.begin(), set.end(), reference.begin(),
                               [](const K& a, const K& b) { return !(a < b) && !(b < a); }));
        std::map<K, int> map;
        for (const auto& k : shuffled) {
            // operator[] adds a key on first sight and finds it again on repeats, so repeated keys
            // must not enlarge the map.
            ++map[k];
        }
        EXPECT_EQ(map.size(), reference.size());
    }
}

// Chosen for the edges of the text order: empty, a prefix, a prefix with a trailing NUL, a longer
// text and a byte above 0x7f.
const std::vector<String> kTexts = {"", "a", "a\0"s, "ab", "\x80"};

TEST(RegistryKeysTest, EveryKeyIsAStrictWeakOrder) {
    std::vector<TixWardendDDSFieldIndex> fields;
    // The spelled-out list type makes the loop variable a std::uint16_t; a bare braced list would
    // hold ints.
    for (std::uint16_t service : std::initializer_list<std::uint16_t>{1, 2}) {
        for (const auto& segment : {"", "a"}) {
            for (std::uint16_t domain : std::initializer_list<std::uint16_t>{0, 1}) {
                for (const auto& name : kTexts) {
                    for (const auto& topic : {"", "t", "u"}) {
                        for (bool sg : {false, true}) {
                            auto key = Field(name, topic, sg, domain, segment);
                            // Field() fixes the service at 7, so it is replaced here to let the
                            // first member vary as well. The loops produce 2 * 2 * 2 * 5 * 3 * 2 =
                            // 240 different keys.
                            key.serviceId = service;
                            fields.push_back(key);
                        }
                    }
                }
            }
        }
    }
    ExpectStrictWeakOrder(fields);

    std::vector<TixWardendDDSEventIndex> events;
    std::vector<TixWardendDDSMethodIndex> methods;
    std::vector<TixWardendSOMEIPIndex> someips;
    for (std::uint16_t service : std::initializer_list<std::uint16_t>{1, 2}) {
        for (const auto& a : kTexts) {
            for (const auto& b : kTexts) {
                for (std::uint16_t small : std::initializer_list<std::uint16_t>{0, 1}) {
                    events.push_back(Event(service, a, b, small));
                    // The service is not passed on, so each method key is added twice; the repeats
                    // also exercise equivalent keys.
                    methods.push_back(Method(a, b, "r", a, small));
                    // The notifier is -1 for small 0 and 0 for small 1, and the setter is -1 or 5,
                    // so absent and present parts are mixed. Since b is unused, each key appears
                    // five times.
                    someips.push_back(Someip(a, small, small - 1, service == 1 ? -1 : 5));
                }
            }
        }
    }
    ExpectStrictWeakOrder(events);
    ExpectStrictWeakOrder(methods);
    ExpectStrictWeakOrder(someips);
}

TEST(RegistryKeysTest, DDSFieldSameness) {
    struct Case {
        // Names the case in the trace when a check fails.
        const char* what;
        TixWardendDDSFieldIndex a;
        TixWardendDDSFieldIndex b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"same topic, one without setter or getter", Field("x", "t", false), Field("y", "t", true), true},
        {"same topic, neither with setter or getter", Field("x", "t", false), Field("y", "t", false), true},
        {"same topic, both with setter or getter", Field("x", "t", true), Field("y", "t", true), false},
        {"same topic, both with setter or getter, same name", Field("x", "t", true), Field("x", "t", true),
         true},
        {"no notifier and a notifier, other names", Field("y", "", false), Field("x", "t", false), false},
        {"no notifier and a notifier, same name", Field("x", "", true), Field("x", "t", false), true},
        {"no notifiers, same name", Field("x", "", false), Field("x", "", true), true},
        {"no notifiers, other names", Field("x", "", true), Field("y", "", true), false},
        {"different topics, same name", Field("x", "t", false), Field("x", "u", false), false},
        {"different domain", Field("x", "t", false, 0), Field("x", "t", false, 1), false},
        {"different segment", Field("x", "t", false, 0, "a"), Field("x", "t", false, 0, "b"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsSameDDSField(c.a, c.b), c.same);
        // Sameness has to be symmetric, as a lookup may pass a stored key and a probe in either
        // position.
        EXPECT_EQ(IsSameDDSField(c.b, c.a), c.same);
        // Different fields are also different keys of the storage order.
        if (!c.same) {
            // The converse does not hold: x without a setter and y with one on topic "t" are the
            // same field but have different places in the storage order.
            EXPECT_NE(Compare(c.a, c.b), Order::kSame);
        }
    }
    // Order of different fields where the field names decide: x first.
    EXPECT_EQ(Compare(Field("x", "t", true), Field("y", "t", true)), Order::kLess);
    // The name is compared before the topic, so y comes after x although its empty topic sorts
    // before "t".
    EXPECT_EQ(Compare(Field("y", "", false), Field("x", "t", false)), Order::kGreater);
}

TEST(DDSFieldIndexMapTest, FindsEntriesByFieldSameness) {
    DDSFieldIndexMap<std::string> map;
    // A field without setter or getter and one with a setter on one notifier topic share an entry.
    EXPECT_TRUE(map.try_emplace(Field("x", "t", false), "first").second);
    auto again = map.try_emplace(Field("y", "t", true), "second");
    // The topic matches and x has no setter or getter, so y counts as the same field: nothing is
    // added and "second" is not stored.
    EXPECT_FALSE(again.second);
    EXPECT_EQ(again.first->second, "first");
    EXPECT_EQ(again.first->first.fieldName, "x");  // the entry keeps its key
    EXPECT_EQ(map.size(), 1U);

    // Fields with setters or getters are told apart by name, x first.
    map.clear();
    // Inserted in reverse, so that finding x first below shows key order and not insertion order.
    map[Field("y", "t", true)] = "y";
    map[Field("x", "t", true)] = "x";
    ASSERT_EQ(map.size(), 2U);
    EXPECT_EQ(map.begin()->second, "x");
    EXPECT_EQ(std::next(map.begin())->second, "y");
    // A probe without setter or getter on that topic names the first of them in key order.
    EXPECT_EQ(map.find(Field("z", "t", false))->second, "x");
    // Topic "u" differs from the stored "t", so no entry matches whatever the names are.
    EXPECT_EQ(map.count(Field("z", "u", false)), 0U);
    EXPECT_EQ(map.at(Field("y", "t", true)), "y");
    // Unlike operator[], at() must not add an entry for an unknown field.
    EXPECT_THROW(map.at(Field("z", "u", true)), std::out_of_range);

    EXPECT_EQ(map.erase(Field("y", "t", true)), 1U);
    // Erasing a field that is already gone reports 0 and leaves x in place.
    EXPECT_EQ(map.erase(Field("y", "t", true)), 0U);
    ASSERT_EQ(map.size(), 1U);
    EXPECT_EQ(map.begin()->second, "x");

    // Keys of other instances, segments or domains never meet.
    map[Field("x", "t", true, 1)] = "domain 1";
    map[Field("x", "t", true, 0, "9.0.0.0")] = "segment 9";
    EXPECT_EQ(map.size(), 3U);
    EXPECT_EQ(map.at(Field("x", "t", true, 1)), "domain 1");
    EXPECT_EQ(map.at(Field("x", "t", true)), "x");
}

// Random registrations and withdrawals against a plain list searched in key
// order: both must find, add and remove the same entries.
TEST(DDSFieldIndexMapTest, MatchesLinearSearchReference) {
    // A fixed seed gives the generator the same number sequence on every run.
    std::mt19937 rng(7);
    auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::vector<String> names = {"x", "y", "z"};
    const std::vector<String> topics = {"", "t", "u"};
    const std::vector<String> segments = {"a", "b"};

    DDSFieldIndexMap<int> map;
    // Sorted order matters because several entries can be the same field as one key. The search
    // below takes the first of them, which is the one the map is expected to pick.
    std::vector<std::pair<TixWardendDDSFieldIndex, int>> reference;  // kept sorted by key
    auto referenceFind = [&reference](const TixWardendDDSFieldIndex& key) {
        return std::find_if(reference.begin(), reference.end(),
                            [&key](const auto& e) { return IsSameDDSField(e.first, key); });
    };
    // The picks span 3 * 3 * 2 * 2 * 2 * 2 = 144 keys, so 4000 steps return to each many times and
    // mix repeats, withdrawals and new entries.
    for (int step = 0; step < 4000; ++step) {
        // The order in which the arguments call pick() is left to the compiler, so keys may differ
        // between builds; map and reference still receive the same key.
        auto key = Field(names[pick(3)], topics[pick(3)], pick(2) == 1, static_cast<std::uint16_t>(pick(2)),
                         segments[pick(2)]);
        key.instanceId = static_cast<std::uint16_t>(pick(2));
        // Looked up before either container changes, so both outcomes are judged against the state
        // at the start of the step.
        auto ref = referenceFind(key);
        // About one step in three withdraws a field; the others register one.
        if (pick(3) == 0) {
            EXPECT_EQ(map.erase(key), ref == reference.end() ? 0U : 1U);
            if (ref != reference.end()) {
                reference.erase(ref);
            }
        } else {
            // The step number is stored as the value and so identifies the registration that
            // created the entry.
            auto result = map.try_emplace(key, step);
            EXPECT_EQ(result.second, ref == reference.end());
            if (ref == reference.end()) {
                // Finds the first entry not less than the key, so inserting there keeps the list
                // sorted. The insertion may invalidate ref, which is not used afterwards.
                auto at = std::lower_bound(reference.begin(), reference.end(), key,
                                           [](const auto& e, const auto& k) { return e.first < k; });
                reference.insert(at, {key, step});
            } else {
                // Equal step numbers mean that both searches chose the same entry, even where more
                // than one would match.
                EXPECT_EQ(result.first->second, ref->second);
            }
        }
        // Ends the run at the first difference, before later steps build on it, and keeps the
        // indexing into reference after the loop within range.
        ASSERT_EQ(map.size(), reference.size());
    }
    std::size_t i = 0;
    for (const auto& entry : map) {
        // Going through both side by side also checks that the map iterates in key order.
        EXPECT_EQ(entry.second, reference[i++].second);
    }
    // No two stored keys name the same field.
    for (auto a = map.begin(); a != map.end(); ++a) {
        // Starts after a, so each pair is checked once; that is enough because sameness is
        // symmetric.
        for (auto b = std::next(a); b != map.end(); ++b) {
            EXPECT_FALSE(IsSameDDSField(a->first, b->first));
        }
    }
}

}  // namespace
}  // namespace wardend
}  // namespace tix
