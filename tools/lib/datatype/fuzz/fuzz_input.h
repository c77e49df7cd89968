/*
 * Turns one fuzzer input into structured test data for decoder harnesses. Input hands out bytes
 * from the front; MakeTypes, and MakeTree where a tree is needed, draw on them to build
 * definitions and node settings, and what is left becomes the payload. Query wraps the definitions
 * as the callback through which a decoder gets its types. Adding, dropping or moving a read shifts
 * all later ones, so it changes what a saved input means.
 */
#ifndef TIX_TOOLS_DATATYPE_FUZZ_FUZZ_INPUT_H
#define TIX_TOOLS_DATATYPE_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/wardend/serialization_node.h"

namespace tix {
namespace fuzz {

// Consumes the fuzzer's bytes: a prefix shapes type definitions and trees, the rest is the payload.
class Input {
  public:
    // Borrows the buffer without copying it, so data must stay valid while the Input is read.
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Past the end a read yields 0 and pos_ stays at size_, so short inputs still build complete
    // types and trees.
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
    // Least significant byte first, with one read per statement to fix the order: if only bytes 01
    // 02 are left, the result is 0x0201, or 513, as the missing ones read as 0.
    std::uint64_t U64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v |= static_cast<std::uint64_t>(Byte()) << (8 * i);
        }
        return v;
    }
    // Copies the unread tail without moving pos_, so it belongs after the last Byte call; a
    // used-up input gives an empty vector.
    std::vector<std::uint8_t> Rest() {
        return std::vector<std::uint8_t>(data_ + (pos_ < size_ ? pos_ : size_), data_ + size_);
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_{0};
};

inline void QuietLog() {
    ara::vandu::common::log::LogManager::GetInstance().SetSink(nullptr);
    ara::vandu::common::log::LogManager::GetInstance().SetLevel(ara::vandu::common::log::LogLevel::kOff);
}

constexpr int kTypes = 8;

// The remainder keeps a reference within T0 to T7, so it names a type that MakeTypes defines: 11
// gives T3.
inline std::string Name(std::uint8_t b) {
    return "T" + std::to_string(b % kTypes);
}

// Eight definitions T0..T7 of random categories that refer to each other.
inline std::map<std::string, std::string> MakeTypes(Input& in) {
    static const char* primitives[] = {
        "bool",     "int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t",       "uint32_t", "int64_t",
        "uint64_t", "float",  "double",  "string",  "String",   "std::uint16_t", "float32",  "uint8"};
    // Lengths are passed as text: 4294967295 is the largest 32-bit count, and x does not parse as
    // a number at all.
    static const char* lengths[] = {"0", "1", "2", "3", "4", "7", "4294967295", "x"};
    std::map<std::string, std::string> out;
    // References are drawn without regard to i, so a type may contain itself or be part of a
    // cycle.
    for (int i = 0; i < kTypes; ++i) {
        const std::string name = "T" + std::to_string(i);
        const std::string head = R"({"ShortName":")" + name + R"(","Type":")";
        // Both 0 and 11 make a VALUE type, which doubles the chance that a chain of references
        // ends in a primitive; 10 falls to the default case.
        const std::uint8_t category = in.Byte() % 12;
        std::string text;
        switch (category) {
            case 0:
            case 11:
                text = head + R"(VALUE","Primitive":")" + primitives[in.Byte() % 16] + R"("})";
                break;
            case 1:
                text = head + R"(ENUMERATION","DataType":")" + Name(in.Byte()) +
                       R"(","value":[{"Label":"A","Value":"0"}]})";
                break;
            case 2:
                text = head + R"(ARRAY","template":")" + Name(in.Byte()) + R"(","length":")" +
                       lengths[in.Byte() % 8] + R"("})";
                break;
            case 3:
                text = head + R"(VECTOR","template":")" + Name(in.Byte()) + R"("})";
                break;
            case 4: {
                const int members = in.Byte() % 5;
                text = head + R"(STRUCTURE","IsPlane":")" + (in.Byte() % 2 ? "true" : "false") +
                       R"(","Subelements":[)";
                for (int m = 0; m < members; ++m) {
                    // Bits 0 to 2 switch on padding, constant and optional, and the top four bits
                    // size the padding from 1 to 16: 0x35 gives an optional member with padding 4.
                    const std::uint8_t flags = in.Byte();
                    text += (m > 0 ? "," : "") + std::string(R"({"Name":"m)") + std::to_string(m) +
                            R"(","Type":")" + Name(in.Byte()) + "\"";
                    if (flags & 1) {
                        text += R"(,"Padding":")" + std::to_string(1 + (flags >> 4)) + "\"";
                    }
                    if (flags & 2) {
                        text += R"(,"IsConstant":"true")";
                    }
                    if (flags & 4) {
                        text += R"(,"IsOptional":"true")";
                    }
                    text += "}";
                }
                text += "]}";
                break;
            }
            case 5:
                text = head + R"(ASSOCIATIVE_MAP","key":")" + Name(in.Byte()) + R"(","value":")" +
                       Name(in.Byte()) + R"("})";
                break;
            case 6:
                text = head + R"(TYPE_REFERENCE","Typedef":")" + Name(in.Byte()) + R"(","Definition":")" +
                       Name(in.Byte()) + R"("})";
                break;
            case 7:
                text =
                    head +
                    R"(ERROR","ErrorDomainId":7,"ErrorDomainName":"D","ErrorCodes":[{"Id":1,"Name":"x"}]})";
                break;
            case 8:
                text = head + R"(RAWBUFFER"})";
                break;
            case 9: {
                const int alternatives = 1 + in.Byte() % 3;
                text = head + R"(VARIANT","Subelements":[)";
                for (int a = 0; a < alternatives; ++a) {
                    text += (a > 0 ? "," : "") + std::string(R"({"Type":")") + Name(in.Byte()) + "\"}";
                }
                text += "]}";
                break;
            }
            default:
                text = head + R"(FIXED_STRING","length":")" + lengths[in.Byte() % 8] + R"("})";
                break;
        }
        out[name] = text;
    }
    return out;
}

// The lambda holds its own copy of the map, so it may outlive the argument; insert leaves names
// already in the table as they are.
inline TixDeserializer::QueryFunction Query(const std::map<std::string, std::string>& types) {
    return [types](TixDeserializer::DefinitionTable& table) {
        table.insert(types.begin(), types.end());
        return true;
    };
}

// A random serialization-node tree, a few levels deep.
inline wardend::SerializationNode MakeTree(Input& in, int depth) {
    // Has eight entries so that any three-bit index is in range; 4 comes up three times, and 3 is
    // the one width that is not zero or a power of two.
    static const std::uint8_t sizes[] = {0, 1, 2, 4, 4, 4, 3, 8};
    wardend::SerializationNode node;
    auto& p = node.transformationProps;
    const std::uint8_t shape = in.Byte();
    p.alignment = static_cast<std::uint8_t>(shape & 7);
    p.byteOrder =
        (shape & 8) ? wardend::ByteOrder::BIG_ENDIAN_ORDER : wardend::ByteOrder::LITTLE_ENDIAN_ORDER;
    p.legacyStringSerialization = (shape & 16) != 0;
    p.stringEncoding = (shape & 32) ? wardend::StringEncoding::UTF16 : wardend::StringEncoding::UTF8;
    node.isChildNodeEnableTlv = (shape & 64) != 0;
    const std::uint8_t lengths = in.Byte();
    // Three three-bit indexes come from one byte, the last two sharing bit 5: 0xD1 picks entries
    // 1, 2 and 6, so the lengths are 1, 2 and 3.
    p.arrayLength = sizes[lengths & 7];
    p.vectorAndMapLength = sizes[(lengths >> 3) & 7];
    p.auxLength = sizes[(lengths >> 5) & 7];
    const std::uint8_t more = in.Byte();
    p.stringLength = sizes[more & 7];
    p.structLength = sizes[(more >> 3) & 7];
    p.unionLengthField = sizes[(more >> 5) & 7];
    p.unionTypeSelectorLength = sizes[in.Byte() & 7];
    const std::uint8_t id = in.Byte();
    // The top bit decides whether the node has a small id or 0xFFFF: 0x95 gives id 5 and, through
    // index 1, a TLV length field of 1.
    node.dataId = (id & 0x80) ? static_cast<std::uint16_t>(id & 0x0F) : 0xFFFF;
    node.tlvLengthFieldSize = sizes[(id >> 4) & 7];
    // Two limits end the recursion: no node lies below depth 5, and once the input is used up the
    // child count reads as 0.
    if (depth < 5) {
        const int children = in.Byte() % 5;
        for (int i = 0; i < children; ++i) {
            node.childNode.push_back(MakeTree(in, depth + 1));
        }
    }
    return node;
}

}  // namespace fuzz
}  // namespace tix

#endif
