/*
 * Supplies records and sample values for exercising a serializer. Each record passes its members,
 * in the order given to TIX_TEST_ENUMERATE, to Visit, which calls the visitor once per member. The
 * visitor does all the encoding or decoding and handles nested records and containers itself.
 * MakeEverything and Chain build filled inputs, and operator== on Point and Everything allows a
 * decoded copy to be compared with its source.
 */
#ifndef TIX_SERIALIZE_TEST_RECORDS_H
#define TIX_SERIALIZE_TEST_RECORDS_H

// Small records for the serializer tests.

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The non-const overload hands out mutable references, so a visitor can fill the members; the
// const one lets it only read them.
#define TIX_TEST_ENUMERATE(...)  \
    template <typename V>        \
    void enumerate(V& v) {       \
        Visit(v, __VA_ARGS__);   \
    }                            \
    template <typename V>        \
    void enumerate(V& v) const { \
        Visit(v, __VA_ARGS__);   \
    }

// The comma fold runs left to right, so argument order is visiting order. M deduces as const for
// members of a const record.
template <typename V, typename... M>
void Visit(V& v, M&... m) {
    (v(m), ...);
}

namespace tix_test {

enum class Color : uint8_t { kRed = 1, kBlue = 2 };
// The four bytes differ, so a wrong byte order shows: little-endian gives 04 03 02 01.
enum class Wide : uint32_t { kBig = 0x01020304 };
enum class Signed16 : int16_t { kMinus = -2 };

struct Point {
    int32_t x = 0;
    std::string label;
    TIX_TEST_ENUMERATE(x, label)
    bool operator==(const Point& o) const { return x == o.x && label == o.label; }
};

// Every member kind the visitors support.
struct Everything {
    bool flag = false;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    int16_t i16 = 0;
    int32_t i32 = 0;
    Color color = Color::kRed;
    Wide wide = Wide::kBig;
    float f = 0;
    double d = 0;
    std::string text;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> numbers;
    std::vector<bool> flags;
    std::vector<Point> points;
    std::map<uint16_t, std::string> names;
    std::map<std::string, Point> byName;
    Point origin;
    TIX_TEST_ENUMERATE(flag, u8, u16, u32, u64, i16, i32, color, wide, f, d, text, bytes, numbers, flags,
                       points, names, byName, origin)
    bool operator==(const Everything& o) const {
        return flag == o.flag && u8 == o.u8 && u16 == o.u16 && u32 == o.u32 && u64 == o.u64 && i16 == o.i16 &&
               i32 == o.i32 && color == o.color && wide == o.wide && f == o.f && d == o.d && text == o.text &&
               bytes == o.bytes && numbers == o.numbers && flags == o.flags && points == o.points &&
               names == o.names && byName == o.byName && origin == o.origin;
    }
};

inline Everything MakeEverything() {
    Everything e;
    e.flag = true;
    e.u8 = 0xAB;
    e.u16 = 0x1234;
    e.u32 = 0xDEADBEEF;
    e.u64 = 0x0102030405060708ull;
    e.i16 = -3;
    e.i32 = -123456;
    e.color = Color::kBlue;
    e.wide = Wide::kBig;
    // 1.5 and -2.25 are exact in binary, so the exact comparison in operator== holds after a
    // lossless round trip.
    e.f = 1.5f;
    e.d = -2.25;
    // The explicit length keeps the embedded NUL; without it the string would end after "h".
    e.text = std::string("h\0i", 3);
    e.bytes = {0, 1, 2, 255};
    e.numbers = {7, 8, 9};
    e.flags = {true, false, true};
    e.points = {{1, "one"}, {-2, ""}};
    // The map sorts its keys, so iteration gives 1 before 3 whatever the order here.
    e.names = {{3, "c"}, {1, "a"}};
    e.byName = {{"z", {26, "zed"}}, {"a", {1, "ay"}}};
    e.origin = {0, "origin"};
    return e;
}

// A recursive tree in the layout of a serialization node: twelve one-byte
// properties, a u16 id, three one-byte members, children.
struct Props {
    uint8_t alignment = 1;
    uint8_t byteOrder = 0;
    bool legacy = false;
    uint8_t isDynamic = 0;
    uint8_t arrayLength = 0;
    uint8_t auxLength = 4;
    uint8_t vectorLength = 4;
    uint8_t stringLength = 4;
    uint8_t structLength = 0;
    uint8_t unionLength = 4;
    uint8_t selectorLength = 4;
    uint8_t encoding = 0;
    TIX_TEST_ENUMERATE(alignment, byteOrder, legacy, isDynamic, arrayLength, auxLength, vectorLength,
                       stringLength, structLength, unionLength, selectorLength, encoding)
};

struct Node {
    Props props;
    uint16_t dataId = 0xFFFF;
    uint8_t tlvLength = 0;
    bool childTlv = false;
    bool last = false;
    std::vector<Node> children;
    TIX_TEST_ENUMERATE(props, dataId, tlvLength, childTlv, last, children)
};

// The depth counts the root: Chain(3) is root, child, grandchild, and a depth of 1 or less gives
// the root alone.
inline Node Chain(int depth) {
    Node root;
    Node* n = &root;
    for (int i = 1; i < depth; ++i) {
        n->children.emplace_back();
        // This pointer stays valid because each children vector receives just one element and
        // never reallocates afterwards.
        n = &n->children.back();
    }
    return root;
}

// Flat record for the signal layout.
struct Frame {
    bool on = false;
    uint8_t level = 0;
    int16_t delta = 0;
    Color color = Color::kRed;
    float ratio = 0;
    double precise = 0;
    std::string tag;
    Point dummy;  // nested records are walked through
    std::vector<uint8_t> tail;
    TIX_TEST_ENUMERATE(on, level, delta, color, ratio, precise, tag, dummy, tail)
};

}  // namespace tix_test

#endif
