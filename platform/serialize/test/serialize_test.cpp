/*
 * Pins the byte layout and error behaviour of the Shm, SOME/IP and signal serializers, mostly by
 * running values through the common Serializer and Deserializer fronts and comparing with
 * hand-written hex or an expected ErrorCode. Small helpers convert hex text, encode a value and
 * build a configuration from a lambda, so a test row needs little more than a setting, a value and
 * the bytes. Fixed byte tables come first, then reading, refusals, size reports, round trips and
 * nesting depth, then the configuration checkers, the signal bit layout, raw streams and visitors.
 * Configurations are built afresh inside the tests, so no test depends on another having run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_records.h"
#include "tix/common/serialize.h"

namespace {

using tix::common::Deserializer;
using tix::common::Serializer;
using tix::common::ShmDeserializer;
using tix::common::ShmSerializer;
using tix::common::SignalDeserializer;
using tix::common::SignalInfo;
using tix::common::SignalSerializeConfig;
using tix::common::SignalSerializer;
using tix::common::SomeipDeserializer;
using tix::common::SomeipSerializeConfig;
using tix::common::SomeipSerializer;
using tix::common::serialize::ErrorCode;
using tix::common::serialize::Result;
using Bytes = std::vector<uint8_t>;
using namespace tix_test;

// Splits on whitespace and parses each token as base 16, so "02 01" gives {2, 1} and empty text
// gives no bytes. A token that is not hex makes std::stoul throw, and one above FF loses its high
// bits in the cast.
Bytes Hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) {
        out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return out;
}

// Writes upper-case digit pairs with one space between them and none at the end. The high nibble
// comes first: 0xC3 gives index 12, 'C', then index 3, '3'.
std::string ToHex(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i != 0) {
            s += ' ';
        }
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

// A failed write is recorded with EXPECT because gtest's ASSERT macros return void and cannot be
// used in a function that returns a value. The caller then goes on with whatever is in the buffer,
// so one bad encoding usually shows up twice: here and in the caller's comparison.
template <typename T>
Bytes Encode(const Serializer& ser, const T& value) {
    Bytes out;
    Result r = ser.Serialize(value, out);
    EXPECT_TRUE(r.IsOk()) << r.Message();
    return out;
}

// Counterpart of Encode for values that should be refused: it keeps only the code and drops the
// buffer, and a success comes back as kOk rather than as a test failure.
template <typename T>
ErrorCode EncodeError(const Serializer& ser, const T& value) {
    Bytes out;
    return ser.Serialize(value, out).GetErrorCode();
}

// Starts from a default configuration and lets the callback change it in place. The callback may
// be empty, and calling an empty std::function would throw, hence the check. Each call makes a new
// object, so settings of one row cannot leak into another.
std::shared_ptr<SomeipSerializeConfig> Someip(std::function<void(SomeipSerializeConfig&)> set = nullptr) {
    auto c = std::make_shared<SomeipSerializeConfig>();
    if (set) {
        set(*c);
    }
    return c;
}

// ---------------------------------------------------------------- golden bytes

struct Golden {
    // Label printed when the row fails, the only way to tell rows apart in the output.
    const char* name;
    // Runs only when the loop below reaches the row, not while the table is built. The closures
    // capture the local serializers by reference, so those must be declared before the table and
    // outlive it.
    std::function<Bytes()> encode;
    // Expected bytes as hex text in the form Hex() reads.
    const char* bytes;
};

// Round trips alone would not notice a layout change made to writer and reader alike; these
// literal bytes would. A changed row here means data already written in the old layout no longer
// reads the same.
TEST(GoldenBytes, EveryRowOfTheLayoutTable) {
    // A default-constructed Serializer writes the plain layout: little-endian numbers, four-byte
    // counts and no padding between members.
    const Serializer shm;
    // The braces matter: with parentheses this line would parse as the declaration of a function,
    // since SomeipSerializer(Someip()) can be read as a parameter. The next line may use
    // parentheses because a lambda argument cannot be read that way.
    const Serializer be{SomeipSerializer(Someip())};
    const Serializer le(SomeipSerializer(Someip([](auto& c) { c.SetLittleEndian(true); })));
    // The order flag governs the length field, the BOM and the code units together: "ab" starts 00
    // 00 00 08 FE FF in one order and 08 00 00 00 FF FE in the other. Capturing bigEndian by
    // reference is fine as Someip runs the callback before it returns.
    auto utf16 = [](bool bigEndian) {
        return Serializer(SomeipSerializer(Someip([&](auto& c) {
            c.SetUtf16(true);
            c.SetBigEndian(bigEndian);
        })));
    };
    // Builds a serializer for a single row, so that row's options apply on top of the defaults and
    // to nothing else.
    auto someipWith = [](std::function<void(SomeipSerializeConfig&)> set) {
        return Serializer(SomeipSerializer(Someip(std::move(set))));
    };
    const std::vector<Golden> table = {
        // plain layout
        {"shm bool true", [&] { return Encode(shm, true); }, "01"},
        {"shm bool false", [&] { return Encode(shm, false); }, "00"},
        {"shm int16 258", [&] { return Encode(shm, int16_t{258}); }, "02 01"},
        {"shm int32 -2", [&] { return Encode(shm, int32_t{-2}); }, "FE FF FF FF"},
        {"shm uint64", [&] { return Encode(shm, uint64_t{0x0102030405060708ull}); },
         "08 07 06 05 04 03 02 01"},
        {"shm float 1.5", [&] { return Encode(shm, 1.5f); }, "00 00 C0 3F"},
        {"shm double 1.5", [&] { return Encode(shm, 1.5); }, "00 00 00 00 00 00 F8 3F"},
        {"shm enum u8", [&] { return Encode(shm, Color::kBlue); }, "02"},
        {"shm enum u32", [&] { return Encode(shm, Wide::kBig); }, "04 03 02 01"},
        {"shm enum i16", [&] { return Encode(shm, Signed16::kMinus); }, "FE FF"},
        {"shm string", [&] { return Encode(shm, std::string("ab")); }, "02 00 00 00 61 62"},
        {"shm empty string", [&] { return Encode(shm, std::string()); }, "00 00 00 00"},
        {"shm string with NUL", [&] { return Encode(shm, std::string("a\0b", 3)); }, "03 00 00 00 61 00 62"},
        {"shm vector u16",
         [&] {
             // The leading count is in elements, not bytes: 2, followed by two bytes for each
             // value.
             return Encode(shm, std::vector<uint16_t>{1, 2});
         },
         "02 00 00 00 01 00 02 00"},
        {"shm vector u8",
         [&] {
             return Encode(shm, std::vector<uint8_t>{9, 0});
         },
         "02 00 00 00 09 00"},
        {"shm vector bool",
         [&] {
             // std::vector<bool> hands out proxy objects instead of bool references, so it needs
             // separate care in generic code. On the wire it is not packed: each element takes a
             // whole byte.
             return Encode(shm, std::vector<bool>{true, false});
         },
         "02 00 00 00 01 00"},
        {"shm empty vector", [&] { return Encode(shm, std::vector<uint32_t>{}); }, "00 00 00 00"},
        {"shm map in key order",
         [&] {
             // The initializer lists key 2 first, but std::map iterates in ascending key order, so
             // key 1 is written first and equal maps give equal bytes.
             return Encode(shm, std::map<uint16_t, std::string>{{2, "b"}, {1, "a"}});
         },
         "02 00 00 00 01 00 01 00 00 00 61 02 00 01 00 00 00 62"},
        {"shm record",
         [&] {
             // Members follow each other with no header: 258 as 02 01 00 00, then the string's
             // length 2 and its two characters.
             return Encode(shm, Point{258, "ab"});
         },
         "02 01 00 00 02 00 00 00 61 62"},
        {"shm vector of records",
         [&] {
             // Twelve bytes: the count 1, the int32 1 and the zero length of the empty string,
             // four bytes each.
             return Encode(shm, std::vector<Point>{{1, ""}});
         },
         "01 00 00 00 01 00 00 00 00 00 00 00"},
        // default root with one leaf child: 21 + 21 bytes, the root ending in child count 1
        {"shm node root with leaf",
         [&] {
             Node root;
             root.children.emplace_back();
             return Encode(shm, root);
         },
         "01 00 00 00 00 04 04 04 00 04 04 00 FF FF 00 00 00 01 00 00 00 "
         "01 00 00 00 00 04 04 04 00 04 04 00 FF FF 00 00 00 00 00 00 00"},
        // SOME/IP scalars
        {"someip int16 258 big-endian", [&] { return Encode(be, int16_t{258}); }, "01 02"},
        {"someip int16 258 little-endian", [&] { return Encode(le, int16_t{258}); }, "02 01"},
        {"someip bool", [&] { return Encode(be, true); }, "01"},
        {"someip uint32 big-endian", [&] { return Encode(be, uint32_t{0x01020304}); }, "01 02 03 04"},
        {"someip float 1.5 big-endian", [&] { return Encode(be, 1.5f); }, "3F C0 00 00"},
        {"someip enum u16 little-endian", [&] { return Encode(le, uint16_t{0x0102}); }, "02 01"},
        // SOME/IP strings
        {"someip default string", [&] { return Encode(be, std::string("ab")); },
         "00 00 00 06 EF BB BF 61 62 00"},
        {"someip default empty string", [&] { return Encode(be, std::string()); }, "00 00 00 04 EF BB BF 00"},
        {"someip string little-endian length", [&] { return Encode(le, std::string("ab")); },
         "06 00 00 00 EF BB BF 61 62 00"},
        {"someip legacy string keeps terminator",
         [&] { return Encode(someipWith([](auto& c) { c.SetLegacyString(true); }), std::string("ab")); },
         "00 00 00 03 61 62 00"},
        {"someip string length field 1",
         [&] {
             // The length counts the BOM and the terminator as well as the text: 3 + 2 + 1 = 6,
             // here in a single byte.
             return Encode(someipWith([](auto& c) { c.SetStringLengthFieldSize(1); }), std::string("ab"));
         },
         "06 EF BB BF 61 62 00"},
        {"someip string length field 2",
         [&] {
             return Encode(someipWith([](auto& c) { c.SetStringLengthFieldSize(2); }), std::string("ab"));
         },
         "00 06 EF BB BF 61 62 00"},
        {"someip string without length field",
         [&] {
             // With no length in front, only the terminator tells a reader where the string ends.
             return Encode(someipWith([](auto& c) { c.SetStringLengthFieldSize(0); }), std::string("ab"));
         },
         "EF BB BF 61 62 00"},
        {"someip utf-16 big-endian", [&] { return Encode(utf16(true), std::string("ab")); },
         "00 00 00 08 FE FF 00 61 00 62 00 00"},
        {"someip utf-16 little-endian", [&] { return Encode(utf16(false), std::string("ab")); },
         "08 00 00 00 FF FE 61 00 62 00 00 00"},
        {"someip utf-16 two-byte and surrogate pair",
         [&] { return Encode(utf16(true), std::string("\xC3\xA9\xF0\x9F\x98\x80")); },
         "00 00 00 0A FE FF 00 E9 D8 3D DE 00 00 00"},
        {"someip utf-16 legacy",
         [&] {
             // Legacy mode drops the BOM but keeps the terminator, which is two bytes wide in
             // UTF-16: 2 for "a" plus 2 gives the length 4.
             return Encode(someipWith([](auto& c) {
                               c.SetUtf16(true);
                               c.SetLegacyString(true);
                           }),
                           std::string("a"));
         },
         "00 00 00 04 00 61 00 00"},
        {"someip tlv dynamic short string",
         [&] {
             // Setting a data id makes TLV active, and only then does the dynamic option take
             // effect: the length 6 fits one byte, so one byte is used instead of the configured
             // four.
             return Encode(someipWith([](auto& c) {
                               c.SetDataId(5);
                               c.SetDynamicLengthField(true);
                           }),
                           std::string("ab"));
         },
         "06 EF BB BF 61 62 00"},
        {"someip tlv off keeps configured size",
         [&] {
             // No data id is set, so TLV is inactive, the dynamic option changes nothing and the
             // length field keeps its default four bytes.
             return Encode(someipWith([](auto& c) { c.SetDynamicLengthField(true); }), std::string("ab"));
         },
         "00 00 00 06 EF BB BF 61 62 00"},
        // SOME/IP containers
        {"someip vector byte length",
         [&] {
             // Unlike the plain layout, the SOME/IP length counts bytes: two uint16_t values give
             // 4, not 2.
             return Encode(be, std::vector<uint16_t>{1, 2});
         },
         "00 00 00 04 00 01 00 02"},
        {"someip vector length field 1",
         [&] {
             return Encode(someipWith([](auto& c) { c.SetVectorLengthFieldSize(1); }),
                           std::vector<uint16_t>{1});
         },
         "02 00 01"},
        {"someip map",
         [&] {
             // Here too the length is in bytes, two entries of a one-byte key and a one-byte value
             // making 4, and the entries are in key order.
             return Encode(be, std::map<uint8_t, uint8_t>{{2, 20}, {1, 10}});
         },
         "00 00 00 04 01 0A 02 14"},
        {"someip record, top level has no struct length",
         [&] {
             // The record inside the vector gets its own two-byte length: 4 for the int32 plus 8
             // for the empty string (4 length, 3 BOM, 1 terminator) is 12, or 00 0C. The vector's
             // length includes that field: 2 + 12 = 14, or 00 0E.
             return Encode(someipWith([](auto& c) { c.SetStructLengthFieldSize(2); }),
                           std::vector<Point>{{1, ""}});
         },
         "00 00 00 0E 00 0C 00 00 00 01 00 00 00 04 EF BB BF 00"},
        {"someip struct length suppressed",
         [&] {
             return Encode(someipWith([](auto& c) {
                               c.SetStructLengthFieldSize(2);
                               // Suppression wins over the configured size: the two bytes of the
                               // record's length vanish and the vector's length drops from 14 to
                               // 12.
                               c.SetStructLengthFieldSuppressed(true);
                           }),
                           std::vector<Point>{{1, ""}});
         },
         "00 00 00 0C 00 00 00 01 00 00 00 04 EF BB BF 00"},
    };
    // Sending the expected text through Hex and back through ToHex evens out spacing and letter
    // case, so only the byte values count. EXPECT lets the remaining rows run after a mismatch.
    for (const auto& row : table) {
        EXPECT_EQ(ToHex(row.encode()), ToHex(Hex(row.bytes))) << row.name;
    }
}

// With a dynamic length the field takes the smallest of 1, 2 or 4 bytes that can hold the length.
// The rows sit on both sides of each limit: 251 characters give 255 and fit one byte, 252 give 256
// and need two; 65531 give 65535, 65532 give 65536 and need four.
TEST(GoldenBytes, DynamicLengthFieldSizes) {
    auto ser = Serializer(SomeipSerializer(Someip([](auto& c) {
        // Switches TLV on directly, without a data id; the dynamic option depends on TLV being
        // active, not on how it became so.
        c.SetTlvEnabled(true);
        c.SetDynamicLengthField(true);
    })));
    auto deser = Deserializer(SomeipDeserializer(Someip([](auto& c) {
        c.SetTlvEnabled(true);
        c.SetDynamicLengthField(true);
    })));
    // length = 3 (BOM) + content + 1 (terminator)
    const struct {
        size_t content;
        size_t fieldSize;
    } rows[] = {{0, 1}, {251, 1}, {252, 2}, {65531, 2}, {65532, 4}, {70000, 4}};
    for (const auto& row : rows) {
        std::string text(row.content, 'x');
        Bytes b = Encode(ser, text);
        // Fatal on purpose: if the total is off, the length decoded from the first fieldSize bytes
        // below would mean nothing.
        ASSERT_EQ(b.size(), row.fieldSize + 3 + row.content + 1) << row.content;
        uint64_t length = tix::common::detail::LoadLength(b.data(), row.fieldSize, true);
        EXPECT_EQ(length, 3 + row.content + 1) << row.content;
        std::string back;
        EXPECT_TRUE(deser.Deserialize(back, b.data(), b.size()).IsOk()) << row.content;
        // Comparing as a bool keeps a mismatch from printing two strings of up to 70000
        // characters.
        EXPECT_TRUE(back == text) << row.content;
    }
}

// ---------------------------------------------------------------- reading

TEST(Reading, ScalarsAndStringsOnTheirOwn) {
    const Deserializer shm;
    const Deserializer be{SomeipDeserializer(Someip())};
    // Four bytes of 1.5f and one extra. The reader is told the size separately, so passing 3 must
    // fail even though the vector holds more.
    Bytes f = Hex("00 00 C0 3F 99");
    float value = 0;
    EXPECT_TRUE(shm.Deserialize(value, f.data(), 4).IsOk());
    EXPECT_EQ(value, 1.5f);
    EXPECT_EQ(shm.Deserialize(value, f.data(), 3).GetErrorCode(), ErrorCode::kTruncated);
    EXPECT_EQ(value, 1.5f);  // unchanged on failure

    bool flag = false;
    // A byte other than 0 and 1 is accepted for a bool, and 05 reads as true.
    Bytes five = Hex("05");
    EXPECT_TRUE(shm.Deserialize(flag, five.data(), 1).IsOk());
    EXPECT_TRUE(flag);

    int16_t i16 = 0;
    Bytes two = Hex("01 02");
    EXPECT_TRUE(be.Deserialize(i16, two.data(), two.size()).IsOk());
    EXPECT_EQ(i16, 258);

    // a string from a range that starts with its length field; bytes after it stay
    Bytes s = Hex("00 00 00 06 EF BB BF 61 62 00 FF FF");
    std::string text;
    size_t consumed = 0;
    // This overload reports how far it read: 4 bytes of length field plus the 6 it announces is
    // 10. The two FF bytes left over are no error here, which lets a caller read values one after
    // another.
    EXPECT_TRUE(be.Deserialize(text, s.data(), s.size(), consumed).IsOk());
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(consumed, 10u);
    // The same bytes fail in DeserializeAll, which demands that the value fill the whole range.
    EXPECT_EQ(be.DeserializeAll(text, s.data(), s.size()).GetErrorCode(), ErrorCode::kTrailingBytes);

    // Length 10 covers the BOM (2), U+00E9 as one unit (2), U+1F600 as the pair D83D DE00 (4) and
    // the terminator (2). The pair must be joined into one four-byte UTF-8 sequence, not converted
    // half by half.
    Bytes u16 = Hex("00 00 00 0A FE FF 00 E9 D8 3D DE 00 00 00");
    const Deserializer utf16(SomeipDeserializer(Someip([](auto& c) { c.SetUtf16(true); })));
    EXPECT_TRUE(utf16.Deserialize(text, u16.data(), u16.size()).IsOk());
    EXPECT_EQ(text, "\xC3\xA9\xF0\x9F\x98\x80");

    // Without a length field reading stops at the first zero byte: 3 BOM bytes, "a" and the
    // terminator make 5 consumed, and the 62 behind them stays unread.
    Bytes noField = Hex("EF BB BF 61 00 62");
    const Deserializer bare(SomeipDeserializer(Someip([](auto& c) { c.SetStringLengthFieldSize(0); })));
    EXPECT_TRUE(bare.Deserialize(text, noField.data(), noField.size(), consumed).IsOk());
    EXPECT_EQ(text, "a");
    EXPECT_EQ(consumed, 5u);
}

// Each row is expected to end in a definite error code and to leave the caller's string as it was.
TEST(Reading, BadSomeipStringsFailCleanly) {
    struct Row {
        const char* name;
        // May be null, in which case Someip leaves the defaults in place.
        std::function<void(SomeipSerializeConfig&)> set;
        const char* bytes;
        ErrorCode code;
    };
    auto utf16 = [](auto& c) { c.SetUtf16(true); };
    // kTruncated stands for input that ends too early, kInvalidData for bytes that are present but
    // wrong. A length of 7 with 6 bytes left is therefore truncated, while a length of 2 is
    // invalid, since the BOM and terminator alone need 4. D8 3D is the first half of a surrogate
    // pair with no second half after it.
    const std::vector<Row> rows = {
        {"bad BOM", nullptr, "00 00 00 06 EF BB BE 61 62 00", ErrorCode::kInvalidData},
        {"missing terminator", nullptr, "00 00 00 06 EF BB BF 61 62 63", ErrorCode::kInvalidData},
        {"length below BOM and terminator", nullptr, "00 00 00 02 EF BB", ErrorCode::kInvalidData},
        {"length beyond the range", nullptr, "00 00 00 07 EF BB BF 61 62 00", ErrorCode::kTruncated},
        {"length field cut", nullptr, "00 00 00", ErrorCode::kTruncated},
        {"utf-16 BOM of the other order", utf16, "00 00 00 06 FF FE 61 00 00 00", ErrorCode::kInvalidData},
        {"utf-16 odd content", utf16, "00 00 00 05 FE FF 61 00 00", ErrorCode::kInvalidData},
        {"utf-16 lone surrogate", utf16, "00 00 00 06 FE FF D8 3D 00 00", ErrorCode::kInvalidData},
        {"utf-16 one-byte terminator", utf16, "00 00 00 05 FE FF 00 61 00", ErrorCode::kInvalidData},
        {"no length field and no terminator", [](auto& c) { c.SetStringLengthFieldSize(0); },
         "EF BB BF 61 62", ErrorCode::kTruncated},
        {"length field size 3", [](auto& c) { c.SetStringLengthFieldSize(3); }, "00 00 06 EF BB BF 61 62 00",
         ErrorCode::kInvalidConfig},
        {"dynamic length that announces less than the range",
         [](auto& c) {
             // The one-byte length says 5, but the BOM, two letters and the terminator take 6, so
             // the announced part neither fills the range nor ends on the terminator.
             c.SetDataId(1);
             c.SetDynamicLengthField(true);
         },
         "05 EF BB BF 61 62 00", ErrorCode::kInvalidData},
    };
    for (const auto& row : rows) {
        Deserializer d(SomeipDeserializer(Someip(row.set)));
        Bytes b = Hex(row.bytes);
        // A non-empty starting value, so that clearing the string on failure would be noticed as
        // well as a partial write.
        std::string text = "kept";
        EXPECT_EQ(d.Deserialize(text, b.data(), b.size()).GetErrorCode(), row.code) << row.name;
        EXPECT_EQ(text, "kept") << row.name;
    }
}

// Values the writer must refuse because a reader could not get them back, or because the
// configured length field cannot hold them.
TEST(Writing, RefusedValues) {
    auto utf16 = Serializer(SomeipSerializer(Someip([](auto& c) { c.SetUtf16(true); })));
    EXPECT_EQ(EncodeError(utf16, std::string("\xFF")), ErrorCode::kInvalidData);          // not UTF-8
    EXPECT_EQ(EncodeError(utf16, std::string("\xED\xA0\x80")), ErrorCode::kInvalidData);  // encoded surrogate
    auto bare = Serializer(SomeipSerializer(Someip([](auto& c) { c.SetStringLengthFieldSize(0); })));
    // The explicit length 3 is needed to get the zero byte into the string at all. Without a
    // length field a reader would stop at that byte and return "a", so the writer refuses it.
    EXPECT_EQ(EncodeError(bare, std::string("a\0b", 3)), ErrorCode::kInvalidData);
    auto one = Serializer(SomeipSerializer(Someip([](auto& c) {
        c.SetStringLengthFieldSize(1);
        c.SetVectorLengthFieldSize(1);
    })));
    EXPECT_EQ(EncodeError(one, std::string(252, 'x')), ErrorCode::kSizeOverflow);  // 256 > 255
    // The largest text that fits a one-byte field: 251 + 3 BOM bytes + 1 terminator = 255.
    EXPECT_EQ(EncodeError(one, std::string(251, 'x')), ErrorCode::kOk);
    // Vectors carry no BOM or terminator, so the limit is on the element bytes alone: 256 of them
    // exceed 255.
    EXPECT_EQ(EncodeError(one, std::vector<uint8_t>(256)), ErrorCode::kSizeOverflow);
    auto three = Serializer(SomeipSerializer(Someip([](auto& c) { c.SetMapLengthFieldSize(3); })));
    // Even an empty map fails: an unsupported field size is an error of the configuration,
    // whatever the value holds.
    EXPECT_EQ(EncodeError(three, std::map<uint8_t, uint8_t>{}), ErrorCode::kInvalidConfig);
}

// ---------------------------------------------------------------- GetSize

TEST(GetSize, ReportsExactlyTheBytesWritten) {
    const Everything e = MakeEverything();
    Node tree = Chain(5);
    // A second branch beside the first, so the size has to add up siblings as well as nested
    // levels.
    tree.children.push_back(Chain(3));
    struct Row {
        const char* name;
        Serializer ser;
    };
    std::vector<Row> rows = {
        {"shm", Serializer()},
        {"someip default", Serializer(SomeipSerializer(Someip()))},
        {"someip utf-16 le, struct length 4", Serializer(SomeipSerializer(Someip([](auto& c) {
             c.SetUtf16(true);
             c.SetLittleEndian(true);
             c.SetStructLengthFieldSize(4);
         })))},
        {"someip legacy, small fields", Serializer(SomeipSerializer(Someip([](auto& c) {
             c.SetLegacyString(true);
             c.SetStringLengthFieldSize(1);
             c.SetVectorLengthFieldSize(2);
             c.SetMapLengthFieldSize(2);
         })))},
    };
    // Checks the reported size from both sides: nothing is written beyond it, and one byte less is
    // not enough. The parameter is const auto& so that records, strings, numbers and vectors can
    // share the check. An ASSERT in here leaves only the lambda, so the later values are still
    // tried.
    auto check = [](const char* name, const Serializer& ser, const auto& value) {
        auto size = ser.GetSize(value);
        ASSERT_FALSE(size.HasError()) << name;
        // a larger buffer: the bytes behind the value stay untouched
        Bytes buf(size.GetSize() + 8, 0xCC);
        ASSERT_TRUE(ser.Serialize(value, buf.data(), buf.size()).IsOk()) << name;
        // The eight bytes behind the value were filled with 0xCC, and any other content there
        // means the writer went past its reported size.
        for (size_t i = size.GetSize(); i < buf.size(); ++i) {
            ASSERT_EQ(buf[i], 0xCC) << name << " wrote past its size at " << i;
        }
        // Guards the subtraction below, which would wrap around to a huge buffer size if a value
        // took no bytes.
        if (size.GetSize() > 0) {
            Bytes small(size.GetSize() - 1);
            EXPECT_EQ(ser.Serialize(value, small.data(), small.size()).GetErrorCode(),
                      ErrorCode::kBufferTooSmall)
                << name;
        }
    };
    for (const auto& row : rows) {
        check(row.name, row.ser, e);
        check(row.name, row.ser, tree);
        check(row.name, row.ser, std::string("text"));
        check(row.name, row.ser, uint64_t{1});
        check(row.name, row.ser, std::vector<Point>{});
    }
    // A null buffer with a non-zero size is reported as an error rather than written to.
    EXPECT_EQ(Serializer().Serialize(e, nullptr, 10).GetErrorCode(), ErrorCode::kNullPointer);
}

// ---------------------------------------------------------------- round trips and truncation

template <typename T>
void ExpectEveryCutFails(const Serializer& ser, const Deserializer& deser, const T& value, const T& sentinel,
                         const char* name) {
    // The full encoding must read back first; otherwise the failures expected from the cuts below
    // would prove nothing.
    Bytes b = Encode(ser, value);
    T back = sentinel;
    ASSERT_TRUE(deser.DeserializeAll(back, b.data(), b.size()).IsOk()) << name;
    EXPECT_TRUE(back == value) << name;
    // Runs from the empty input up to one byte short of the whole, so each length field, number
    // and string gets cut at each of its bytes.
    for (size_t cut = 0; cut < b.size(); ++cut) {
        // a copy of exactly the cut bytes, so a read past them is caught by ASan too
        Bytes prefix(b.begin(), b.begin() + static_cast<long>(cut));
        // Starts from the sentinel at each cut. It must differ from the value and still be intact
        // after the error, which shows that members already decoded do not reach the caller's
        // object when a later one fails.
        T out = sentinel;
        Result r = deser.DeserializeAll(out, prefix.data(), prefix.size());
        ASSERT_TRUE(r.HasError()) << name << " accepted a cut at " << cut;
        EXPECT_TRUE(out == sentinel) << name << " changed the value at cut " << cut;
    }
}

TEST(RoundTrip, EveryFlavourAndEveryCutPoint) {
    const Everything e = MakeEverything();
    Everything sentinel;
    // Makes the sentinel differ from a default-constructed record, so resetting the target on
    // failure would be caught too.
    sentinel.text = "sentinel";
    ExpectEveryCutFails(Serializer(), Deserializer(), e, sentinel, "shm");
    // Writer and reader get the same configuration object. Field sizes and byte order come from
    // it, so the two sides must agree on it beforehand.
    auto cfg = Someip([](auto& c) {
        c.SetUtf16(true);
        c.SetStructLengthFieldSize(2);
        c.SetMapLengthFieldSize(1);
    });
    ExpectEveryCutFails(Serializer(SomeipSerializer(cfg)), Deserializer(SomeipDeserializer(cfg)), e, sentinel,
                        "someip utf-16");
    auto plain = Someip([](auto& c) { c.SetLittleEndian(true); });
    ExpectEveryCutFails(Serializer(SomeipSerializer(plain)), Deserializer(SomeipDeserializer(plain)), e,
                        sentinel, "someip little-endian");

    // the convenience pair
    Bytes b = tix::common::ShmSerialize(e);
    Everything back;
    ASSERT_TRUE(tix::common::ShmDeserialize(back, b.data(), b.size()).IsOk());
    EXPECT_TRUE(back == e);
    // One surplus byte is enough: ShmDeserialize expects the record to use up the whole range.
    b.push_back(0);
    EXPECT_EQ(tix::common::ShmDeserialize(back, b.data(), b.size()).GetErrorCode(),
              ErrorCode::kTrailingBytes);
    Bytes s = tix::common::SomeipSerialize(e, *cfg);
    Everything back2;
    ASSERT_TRUE(tix::common::SomeipDeserialize(back2, s.data(), s.size(), *cfg).IsOk());
    EXPECT_TRUE(back2 == e);
}

TEST(RoundTrip, CountsAreCheckedBeforeAllocating) {
    const Deserializer shm;
    std::vector<Point> points;
    // The first four bytes announce 4294967295 elements, or characters in the string case below,
    // with only four bytes behind them. The count has to be held against the remaining input
    // before memory is reserved for it.
    Bytes hugeCount = Hex("FF FF FF FF 00 00 00 00");
    EXPECT_EQ(shm.Deserialize(points, hugeCount.data(), hugeCount.size()).GetErrorCode(),
              ErrorCode::kTruncated);
    std::string text;
    EXPECT_EQ(shm.Deserialize(text, hugeCount.data(), hugeCount.size()).GetErrorCode(),
              ErrorCode::kTruncated);
    // 3 u32 elements need 12 bytes
    Bytes three = Hex("03 00 00 00 01 00 00 00 02 00 00 00");
    std::vector<uint32_t> numbers;
    EXPECT_EQ(shm.Deserialize(numbers, three.data(), three.size()).GetErrorCode(), ErrorCode::kTruncated);
    // a repeated map key would lose an entry
    Bytes dup = Hex("02 00 00 00 01 0A 01 0B");
    std::map<uint8_t, uint8_t> m;
    // Key 1 appears twice, with the values 0A and 0B; the input is refused instead of keeping one
    // of them.
    EXPECT_EQ(shm.Deserialize(m, dup.data(), dup.size()).GetErrorCode(), ErrorCode::kInvalidData);
    // ... unless its value is cut short: then that is the error
    Bytes dupCut = Hex("02 00 00 00 01 0A 01");
    // The second entry ends after its key, so the missing value is found before the repeated key
    // is reported.
    EXPECT_EQ(shm.Deserialize(m, dupCut.data(), dupCut.size()).GetErrorCode(), ErrorCode::kTruncated);
    const Deserializer be{SomeipDeserializer(Someip())};
    // Same entries as above, but the leading 4 is now a length in bytes, big-endian.
    Bytes dup2 = Hex("00 00 00 04 01 0A 01 0B");
    EXPECT_EQ(be.Deserialize(m, dup2.data(), dup2.size()).GetErrorCode(), ErrorCode::kInvalidData);
    // SOME/IP vector whose byte length is no multiple of the element size
    Bytes odd = Hex("00 00 00 03 00 01 00");
    std::vector<uint16_t> v16;
    // The length 3 covers one whole uint16_t and half of the next, which counts as an element cut
    // short.
    EXPECT_EQ(be.Deserialize(v16, odd.data(), odd.size()).GetErrorCode(), ErrorCode::kTruncated);
    // zero-length data with a null pointer is an empty input, not a crash
    EXPECT_EQ(shm.Deserialize(numbers, nullptr, 0).GetErrorCode(), ErrorCode::kTruncated);
    // A null pointer with a non-zero size is a caller's error with its own code. With size 0 the
    // pointer does not matter, and the result is kTruncated because the four-byte count is
    // missing.
    EXPECT_EQ(shm.Deserialize(numbers, nullptr, 4).GetErrorCode(), ErrorCode::kNullPointer);
}

// A list written value by value has the bytes of the vector of those values,
// whatever count was announced beforehand.
TEST(ListWriter, WritesTheBytesOfTheVector) {
    for (std::size_t n : {0U, 1U, 3U}) {
        // Covers announcements that are too low, exact and far too high for each number of values.
        // The announcement must not reach the output: expecting 100 and adding 1 still has to give
        // a count of 1.
        for (std::size_t expected : {0U, 1U, 2U, 100U}) {
            std::vector<Point> points;
            tix::common::ShmListWriter writer;
            writer.Expect(expected);
            for (std::size_t i = 0; i < n; ++i) {
                // The labels are 0, 7 and 14 characters long, so the encoded elements differ in
                // size and no fixed size per element could give the right result.
                points.push_back(Point{static_cast<int32_t>(i), std::string(i * 7, 'p')});
                writer.Add(points.back());
            }
            // With no values added this must still be the four-byte zero count of an empty vector,
            // not an empty buffer.
            EXPECT_EQ(writer.Finish(), tix::common::ShmSerialize(points)) << n << " values, " << expected;
        }
    }
    std::vector<Point> back;
    tix::common::ShmListWriter writer;
    // Expect is not called here, so announcing a count is optional.
    writer.Add(Point{5, "five"});
    const Bytes bytes = writer.Finish();
    ASSERT_TRUE(tix::common::ShmDeserialize(back, bytes.data(), bytes.size()).IsOk());
    // The extra parentheses are needed because the preprocessor does not group by braces and would
    // split the macro argument at the comma inside Point{5, "five"}.
    EXPECT_TRUE((back == std::vector<Point>{Point{5, "five"}}));
}

// ---------------------------------------------------------------- depth

TEST(Depth, NestingIsBoundedAt64) {
    const Serializer shm;
    const Serializer someip{SomeipSerializer(Someip())};
    // each node holds its property block as a nested record: a chain of 63
    // nodes nests records 64 deep
    Node ok = Chain(63);
    // One node more puts the innermost property block at level 65, just over the bound of 64.
    Node deep = Chain(64);
    EXPECT_FALSE(shm.GetSize(ok).HasError());
    // The size calculation already walks the nesting, so the excess is reported there, before a
    // buffer is involved.
    EXPECT_EQ(shm.GetSize(deep).GetResult().GetErrorCode(), ErrorCode::kDepthExceeded);
    EXPECT_EQ(EncodeError(someip, deep), ErrorCode::kDepthExceeded);

    Bytes okBytes = Encode(shm, ok);
    Node back;
    EXPECT_TRUE(tix::common::ShmDeserialize(back, okBytes.data(), okBytes.size()).IsOk());
    // 64 nested nodes written by hand: each 17 property bytes and a child count of 1, the last 0
    Bytes node = Hex("01 00 00 00 00 04 04 04 00 04 04 00 FF FF 00 00 00");
    Bytes deepBytes;
    // The bytes are put together by hand because the serializer refuses to write such a chain,
    // while the reader has to enforce the bound on its own. Each of the first 63 nodes announces
    // one child and the last announces none, so the input is complete and depth is its only fault.
    for (int i = 0; i < 64; ++i) {
        deepBytes.insert(deepBytes.end(), node.begin(), node.end());
        Bytes count = Hex(i == 63 ? "00 00 00 00" : "01 00 00 00");
        deepBytes.insert(deepBytes.end(), count.begin(), count.end());
    }
    EXPECT_EQ(tix::common::ShmDeserialize(back, deepBytes.data(), deepBytes.size()).GetErrorCode(),
              ErrorCode::kDepthExceeded);
}

// ---------------------------------------------------------------- checkers

std::shared_ptr<SomeipSerializeConfig> Tree(std::vector<std::shared_ptr<SomeipSerializeConfig>> children) {
    // Sets a child list even when it is empty. Tree({}) and Leaf() are therefore different to the
    // checker: the first has a list with nothing in it, the second has none.
    auto c = std::make_shared<SomeipSerializeConfig>();
    c->SetChildren(std::make_shared<tix::common::SomeipSerializeConfigList>(std::move(children)));
    return c;
}
// Node for a scalar or a string: GetChildren() stays null.
std::shared_ptr<SomeipSerializeConfig> Leaf() {
    return std::make_shared<SomeipSerializeConfig>();
}

// Holds one member of each kind that calls for a different shape of configuration node: scalar,
// string, vector, map and nested record.
struct Mixed {
    uint16_t id = 0;
    std::string name;
    std::vector<Point> points;
    std::map<uint8_t, uint8_t> table;
    Point where;
    // The order of this list fixes which configuration child belongs to which member: 0 is id, 1
    // name, 2 points, 3 table, 4 where. The indices in the checker test rely on it.
    TIX_TEST_ENUMERATE(id, name, points, table, where)
};

TEST(Checker, SomeipTreeMatchesMembersOneForOne) {
    Mixed m;
    // The containers are filled because element nodes are compared against actual elements; an
    // empty vector would hide a wrong one.
    m.points = {{1, "a"}, {2, "b"}};
    m.table = {{1, 2}};
    auto point = [] { return Tree({Leaf(), Leaf()}); };
    // A vector node has one child describing its element, a map node has two for key and value,
    // and a record node has one for each member. The tree is built anew on each call, so the
    // variants below can be damaged without affecting each other.
    auto good = [&] { return Tree({Leaf(), Leaf(), Tree({point()}), Tree({Leaf(), Leaf()}), point()}); };
    using tix::common::SomeipSerializeConfigChecker;
    EXPECT_TRUE(SomeipSerializeConfigChecker(good()).Check(m).IsOk());

    struct Row {
        const char* name;
        std::shared_ptr<SomeipSerializeConfig> config;
    };
    auto missingMember = good();
    // Drops the node of the last member, where.
    missingMember->GetChildren()->pop_back();
    auto extraMember = good();
    extraMember->GetChildren()->push_back(Leaf());
    auto scalarWithChildren = good();
    (*scalarWithChildren->GetChildren())[0] = Tree({Leaf()});
    auto vectorWithoutElement = good();
    (*vectorWithoutElement->GetChildren())[2] = Tree({});
    // Point has two members but its element node is given only one leaf, so the mismatch lies two
    // levels below the root.
    auto elementShort = good();
    (*elementShort->GetChildren())[2] = Tree({Tree({Leaf()})});
    auto mapOneChild = good();
    (*mapOneChild->GetChildren())[3] = Tree({Leaf()});
    auto recordWithoutList = good();
    (*recordWithoutList->GetChildren())[4] = Leaf();
    auto nullChild = good();
    (*nullChild->GetChildren())[1] = nullptr;
    const std::vector<Row> rows = {
        {"missing member node", missingMember},
        {"extra node", extraMember},
        {"scalar node with children", scalarWithChildren},
        {"vector node without element", vectorWithoutElement},
        {"element record short of a node", elementShort},
        {"map node with one child", mapOneChild},
        {"nested record without child list", recordWithoutList},
        {"null node", nullChild},
        {"root without child list", Leaf()},
        {"no configuration", nullptr},
    };
    for (const auto& row : rows) {
        SomeipSerializeConfigChecker checker(row.config);
        EXPECT_EQ(checker.Check(m).GetErrorCode(), ErrorCode::kInconsistent) << row.name;
        // The verdict also stays readable after Check has returned.
        EXPECT_FALSE(checker.IsConsistent()) << row.name;
    }
    // elements are checked one by one: an empty vector needs only its element node
    Mixed empty;
    // The same configuration that fails above passes here, so a successful check on an empty
    // record says nothing about the element nodes.
    EXPECT_TRUE(SomeipSerializeConfigChecker(elementShort).Check(empty).IsOk());
    // a recursive record against a config chain deeper than the bound
    auto chain = Tree({});
    Node n = Chain(70);
    EXPECT_FALSE(SomeipSerializeConfigChecker(chain).Check(n).IsOk());
}

// Byte order 0 numbers from the most significant bit, 1 from the least significant; the layout
// rows in BitNumberingOfBothByteOrders show both.
SignalInfo Value(uint64_t start, uint64_t bits, uint8_t order = 1) {
    SignalInfo s;
    s.startBit = start;
    s.bitLength = bits;
    s.byteOrder = order;
    return s;
}
// Describes an array signal. With dynamic set, its length is not fixed by bits, and callers pass 0
// for them.
SignalInfo Array(uint64_t start, uint64_t bits, bool dynamic = false) {
    SignalInfo s = Value(start, bits);
    s.isArray = true;
    s.flag = dynamic;
    return s;
}

// One signal for each leaf of Frame in member order, with the nested dummy flattened into its two
// leaves. Start bits count from byte 0: delta starts at bit 15, the top of byte 1, and its 12 bits
// run into the upper half of byte 2. dummy.x starts at 151 = 18 * 8 + 7, the top of byte 18, and
// fills bytes 18 to 21. The dynamic tail comes last, from bit 200 or byte 25, as nothing could
// have a fixed place behind it.
std::shared_ptr<SignalSerializeConfig> FrameConfig() {
    auto c = std::make_shared<SignalSerializeConfig>();
    c->SetName("frame");
    c->SetLength(32);
    // on, level, delta, color, ratio, precise, tag, dummy.x, dummy.label, tail
    c->SetSignals({Value(0, 1), Value(1, 7), Value(15, 12, 0), Value(24, 8), Value(32, 32), Value(64, 64),
                   Array(128, 16), Value(151, 32, 0), Array(176, 24), Array(200, 0, true)});
    return c;
}

TEST(Checker, SignalsMatchLeavesOneForOne) {
    using tix::common::SignalSerializeConfigChecker;
    Frame f;
    EXPECT_TRUE(SignalSerializeConfigChecker(FrameConfig()).Check(f).IsOk());
    auto fewer = FrameConfig();
    // auto makes a copy of the list, so the change reaches the configuration only through
    // SetSignals.
    auto sigs = fewer->GetSignals();
    sigs.pop_back();
    fewer->SetSignals(sigs);
    auto more = FrameConfig();
    more->AddSignal(Value(300, 8));
    auto arrayForValue = FrameConfig();
    sigs = arrayForValue->GetSignals();
    // Index 1 is level, a plain number that must not be described as an array.
    sigs[1].isArray = true;
    arrayForValue->SetSignals(sigs);
    auto tooWide = FrameConfig();
    sigs = tooWide->GetSignals();
    sigs[1].bitLength = 9;  // uint8_t
    tooWide->SetSignals(sigs);
    auto floatNot32 = FrameConfig();
    sigs = floatNot32->GetSignals();
    // Index 4 is ratio, a float, which cannot be stored in 16 bits.
    sigs[4].bitLength = 16;
    floatNot32->SetSignals(sigs);
    for (const auto& c : {fewer, more, arrayForValue, tooWide, floatNot32}) {
        EXPECT_EQ(SignalSerializeConfigChecker(c).Check(f).GetErrorCode(), ErrorCode::kInconsistent);
    }
    EXPECT_EQ(SignalSerializeConfigChecker(FrameConfig()).Check(Mixed{}).GetErrorCode(),
              ErrorCode::kInconsistent);
}

// ---------------------------------------------------------------- signal layout

TEST(Signal, BitNumberingOfBothByteOrders) {
    // Builds a PDU with a single signal, which lets a bare number be encoded without a record
    // around it.
    auto single = [](SignalInfo s, uint64_t pduBytes) {
        auto c = std::make_shared<SignalSerializeConfig>();
        c->SetLength(pduBytes);
        c->AddSignal(s);
        return c;
    };
    struct Row {
        const char* name;
        std::shared_ptr<SignalSerializeConfig> config;
        // Takes the serializer as an argument because it is only created in the loop, from the
        // row's own configuration.
        std::function<Bytes(const Serializer&)> encode;
        const char* bytes;
    };
    // Bit n lies in byte n / 8 at position n % 8, position 0 being the lowest. With order 1 the
    // start bit is the value's lowest bit and counting goes up. With order 0 it is the highest,
    // going down and then on to bit 7 of the next byte: 4 bits from bit 21 fill positions 5 to 2
    // of byte 2, giving 3C. In three bits -3 is 101, hence 05.
    const std::vector<Row> rows = {
        {"uint8 lsb first", single(Value(0, 8, 1), 1),
         [](const Serializer& s) { return Encode(s, uint8_t{165}); }, "A5"},
        {"uint16 msb last", single(Value(0, 16, 1), 2),
         [](const Serializer& s) { return Encode(s, uint16_t{0x3412}); }, "12 34"},
        {"uint16 msb first from bit 7", single(Value(7, 16, 0), 2),
         [](const Serializer& s) { return Encode(s, uint16_t{0x1234}); }, "12 34"},
        {"4 bits msb first at bit 21", single(Value(21, 4, 0), 3),
         [](const Serializer& s) { return Encode(s, uint8_t{0xF}); }, "00 00 3C"},
        {"int32 -2 lsb first", single(Value(0, 32, 2), 4),
         [](const Serializer& s) { return Encode(s, int32_t{-2}); }, "FE FF FF FF"},
        {"3-bit signed -3", single(Value(0, 3, 1), 1),
         [](const Serializer& s) { return Encode(s, int8_t{-3}); }, "05"},
        {"pdu longer than the signal", single(Value(8, 8, 1), 4),
         [](const Serializer& s) { return Encode(s, uint8_t{1}); }, "00 01 00 00"},
    };
    for (const auto& row : rows) {
        Serializer ser{SignalSerializer(row.config)};
        Bytes b = row.encode(ser);
        EXPECT_EQ(ToHex(b), ToHex(Hex(row.bytes))) << row.name;
    }
    // reading sign-extends
    Deserializer d{SignalDeserializer(single(Value(0, 3, 1), 1))};
    Bytes five = Hex("05");
    int8_t v = 0;
    ASSERT_TRUE(d.Deserialize(v, five.data(), five.size()).IsOk());
    // The field holds 101. Its top bit is the sign, so the value is 5 - 8 = -3; without sign
    // extension it would read as 5.
    EXPECT_EQ(v, -3);
    // a msb-first signal of 16 bits starting at bit 7 of the last byte lies outside
    Deserializer outside{SignalDeserializer(single(Value(15, 16, 0), 2))};
    Bytes two = Hex("12 34");
    uint16_t u = 0;
    // Bit 15 is the top of byte 1, so 16 bits need bytes 1 and 2, and the PDU has only bytes 0 and
    // 1.
    EXPECT_EQ(outside.Deserialize(u, two.data(), two.size()).GetErrorCode(), ErrorCode::kTruncated);
}

TEST(Signal, RecordRoundTripAndRefusals) {
    // The values stay within their signals: level below 128, delta above -2049, and tag and
    // dummy.label at exactly their 2 and 3 bytes.
    Frame f;
    f.on = true;
    f.level = 100;
    f.delta = -2000;
    f.color = Color::kBlue;
    f.ratio = 0.25f;
    f.precise = -1e300;
    f.tag = "ok";
    f.dummy = {-7, "abc"};
    f.tail = {1, 2, 3, 4, 5};
    auto config = FrameConfig();
    Serializer ser{SignalSerializer(config)};
    Deserializer deser{SignalDeserializer(config)};
    Bytes b = Encode(ser, f);
    // The fixed signals end at bit 200, which is 25 bytes, and the five tail bytes follow
    // directly.
    EXPECT_EQ(b.size(), 25u + 5u);  // the dynamic tail ends the PDU
    Frame back;
    size_t consumed = 0;
    ASSERT_TRUE(deser.Deserialize(back, b.data(), b.size(), consumed).IsOk());
    EXPECT_EQ(consumed, b.size());
    EXPECT_EQ(back.on, f.on);
    EXPECT_EQ(back.level, f.level);
    EXPECT_EQ(back.delta, f.delta);
    EXPECT_EQ(back.color, f.color);
    EXPECT_EQ(back.ratio, f.ratio);
    EXPECT_EQ(back.precise, f.precise);
    EXPECT_EQ(back.tag, f.tag);
    EXPECT_TRUE(back.dummy == f.dummy);
    EXPECT_EQ(back.tail, f.tail);
    // Stops at 25 because up to there a fixed signal is cut. Beyond that only the tail gets
    // shorter, and its length is dynamic.
    for (size_t cut = 0; cut < 25; ++cut) {
        Bytes prefix(b.begin(), b.begin() + static_cast<long>(cut));
        Frame out;
        EXPECT_EQ(deser.Deserialize(out, prefix.data(), prefix.size()).GetErrorCode(), ErrorCode::kTruncated)
            << cut;
    }

    Frame tooBig = f;
    // Seven bits hold 0 to 127, although the member itself could hold 128. The writer refuses the
    // value instead of dropping the top bit.
    tooBig.level = 128;  // 7 bits
    EXPECT_EQ(EncodeError(ser, tooBig), ErrorCode::kValueOutOfRange);
    Frame tooNegative = f;
    // Twelve signed bits reach from -2048 to 2047, so this is the first value below the range.
    tooNegative.delta = -2049;  // 12 bits signed
    EXPECT_EQ(EncodeError(ser, tooNegative), ErrorCode::kValueOutOfRange);
    Frame shortTag = f;
    shortTag.tag = "o";  // the array signal holds exactly 2 bytes
    EXPECT_EQ(EncodeError(ser, shortTag), ErrorCode::kValueOutOfRange);
    // A bare vector is not a value the signal layout takes at the top level; the error is
    // kUnsupported rather than a range or consistency error.
    EXPECT_EQ(EncodeError(ser, std::vector<uint16_t>{1}), ErrorCode::kUnsupported);
    // Without a configuration there is no signal to place the value in.
    EXPECT_EQ(EncodeError(Serializer(SignalSerializer()), uint8_t{1}), ErrorCode::kInconsistent);
}

// ---------------------------------------------------------------- ShapeShifter

TEST(ShapeShifter, ReadFromAStreamWriteOut) {
    using tix::common::serialize::ShapeShifter;
    using tix::common::serialize::Stream;
    Bytes payload = Hex("01 02 03 04");
    // The cast to a const pointer selects the read-only form of Stream; data() of a non-const
    // vector would give a writable one.
    Stream in(static_cast<const uint8_t*>(payload.data()), payload.size());
    Bytes skip(1);
    // Takes one byte off first, so the read below must start at the stream's current position and
    // not at its beginning.
    ASSERT_TRUE(in.ReadBytes(skip.data(), 1).IsOk());
    ShapeShifter msg;
    // Takes over the rest of the stream as raw bytes without interpreting them: three are left,
    // and the stream is drained afterwards.
    ASSERT_TRUE(msg.Read(in).IsOk());
    EXPECT_EQ(msg.GetSize(), 3u);
    EXPECT_EQ(in.GetRemaining(), 0u);
    Bytes out;
    msg.Write(out);
    EXPECT_EQ(out, Hex("02 03 04"));
    Bytes room(3);
    Stream dest(room.data(), room.size());
    ASSERT_TRUE(msg.Write(dest).IsOk());
    EXPECT_EQ(room, Hex("02 03 04"));
    Bytes small(2);
    Stream tight(small.data(), small.size());
    // The content is three bytes and the target has room for two.
    EXPECT_EQ(msg.Write(tight).GetErrorCode(), ErrorCode::kBufferTooSmall);
    Stream readOnly(static_cast<const uint8_t*>(payload.data()), payload.size());
    // A stream over const memory refuses writes even though it has enough room.
    EXPECT_EQ(msg.Write(readOnly).GetErrorCode(), ErrorCode::kInvalidData);
    EXPECT_EQ(in.ReadBytes(skip.data(), 1).GetErrorCode(), ErrorCode::kTruncated);
}

// ---------------------------------------------------------------- visitors

// Every flavour works as the visitor of a record's enumerate.
TEST(Visitors, AllEightVisitARecord) {
    // The visitors are handed straight to enumerate, without the Serializer front. For the six
    // serializers and deserializers this shows only that the calls compile and run; their output
    // is not examined.
    Point p{1, "a"};
    ShmSerializer shm;
    p.enumerate(shm);
    SomeipSerializer someip;
    p.enumerate(someip);
    SignalSerializer signal;
    p.enumerate(signal);
    ShmDeserializer shmd;
    p.enumerate(shmd);
    SomeipDeserializer someipd;
    p.enumerate(someipd);
    SignalDeserializer signald;
    p.enumerate(signald);
    tix::common::SomeipSerializeConfigChecker c1(Tree({Leaf(), Leaf()}));
    EXPECT_TRUE(c1.Check(p).IsOk());
    tix::common::SignalSerializeConfigChecker c2(std::make_shared<SignalSerializeConfig>());
    // The configuration has no signals while Point has two leaves, so visiting the record alone
    // must turn the verdict to inconsistent, without a call to Check.
    p.enumerate(c2);
    EXPECT_FALSE(c2.IsConsistent());
}

// The expected SOME/IP bytes elsewhere in these tests build on these defaults, above all
// big-endian order, four-byte lengths for strings, vectors and maps, and no length in front of
// records. Changing a default changes the wire format for callers that never set it.
TEST(Config, DefaultsAndKinds) {
    SomeipSerializeConfig c;
    EXPECT_EQ(c.GetSerializationKind(), 1);
    EXPECT_EQ(SignalSerializeConfig().GetSerializationKind(), 2);
    EXPECT_TRUE(c.IsBigEndian());
    EXPECT_FALSE(c.IsLegacyString());
    EXPECT_EQ(c.GetAlignment(), 1);
    EXPECT_EQ(c.GetArrayLengthFieldSize(), 0);
    EXPECT_EQ(c.GetMapLengthFieldSize(), 4);
    EXPECT_EQ(c.GetVectorLengthFieldSize(), 4);
    EXPECT_EQ(c.GetStringLengthFieldSize(), 4);
    EXPECT_EQ(c.GetStructLengthFieldSize(), 0);
    EXPECT_EQ(c.GetUnionLengthFieldSize(), 4);
    EXPECT_EQ(c.GetUnionTypeSelectorSize(), 4);
    // This value stands for no data id, and with it TLV is inactive.
    EXPECT_EQ(c.GetDataId(), 0xFFFF);
    EXPECT_FALSE(c.IsTlvActive());
    EXPECT_FALSE(c.GetChildren());
    // Held by the base type, so the kind has to come from the actual object and not from the
    // pointer's type.
    std::shared_ptr<tix::common::SerializeConfig> base = std::make_shared<SignalSerializeConfig>();
    EXPECT_EQ(base->GetKind(), tix::common::SerializationKind::kSignal);
}

}  // namespace
