// decode(encode(x)) == x over a table of type definitions and generated values, for the
// three pairings of encoder and decoder: DDS, plain SOME/IP, and the SOME/IP tree.
#include <cstdio>
#include <random>

#include "encode_test_util.h"
#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/datatype/tix_someip_deserializer.h"
#include "tix/tools/methodcall/tix_someip_serializer.h"

namespace tix {
namespace tixmethodcall {
namespace test {
namespace {

using wardend::ByteOrder;
using wardend::DriverType;
using wardend::SerializationType;
using wardend::StructSerializationPolicy;
using ParseMode = ara::vandu::common::jsonParser::ParseMode;

// Chooses the classes under test. kDds and kSomeip run the same base serializer and deserializer
// with a different driver and protocol, while kTree runs the two SOME/IP classes, which also need
// the node tree that MakeNode derives.
enum class Pairing { kDds, kSomeip, kTree };

// Settings of every node of a derived tree.
struct Knobs {
    ByteOrder order{ByteOrder::BIG_ENDIAN_ORDER};
    std::uint8_t alignment{1};
    std::uint8_t arrayLength{0};
    // MakeNode writes this to auxLength, while vectorLength goes to vectorAndMapLength. The rows
    // that vary the size of length fields give both the same number.
    std::uint8_t mapLength{4};
    std::uint8_t vectorLength{4};
    std::uint8_t stringLength{4};
    std::uint8_t structLength{0};
    std::uint8_t unionLength{4};
    std::uint8_t selector{4};
    bool utf16{false};
    bool legacy{false};
    bool tlv{false};          // structures: members are TLV members
    bool dynamic{false};      // TLV members: length fields sized from the length
    std::uint8_t tlvSize{4};  // TLV members with static length fields
};

// One case of the table. The name becomes the last part of the GoogleTest name, so it must be
// unique and hold just letters, digits or underscores. Outside kTree the knobs stay at their
// defaults, which also keeps the generator from dropping optional members there.
struct Row {
    std::string name;
    Pairing pairing;
    std::string type;
    SerializationType st{SerializationType::CM};
    // Reaches both sides as 1 or 0: Encoder casts it to the struct policy and Decode passes the
    // same number to the deserializer. If the two differed, the decoder would be set up for
    // another layout than the encoder.
    bool outerPolicy{false};
    Knobs knobs;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name where it would
// otherwise dump the raw bytes of the row.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// Parses the definition text anew on each call, so callers get a document of their own. The lookup
// uses at, so an unknown type name throws and does not add an empty definition to the table.
Doc Definition(const Defs& defs, const std::string& type) {
    Doc d;
    d.ParseStringToDocument(defs.at(type));
    return d;
}

// A value that is not a string reads as empty. The flag checks below rely on this: anything but
// the exact string "true" counts as not set.
std::string Str(const Doc& d, const char* key) {
    return d[key].IsString() ? d[key].GetString() : std::string();
}

// Drops the five characters of "std::" so that both spellings share one branch later:
// "std::uint16_t" and "uint16_t" both come out as "uint16_t".
std::string Primitive(const Doc& def) {
    std::string p = Str(def, "Primitive");
    const auto at = p.find("std::");
    return at == std::string::npos ? p : p.erase(at, 5);
}

bool IsConstantMember(const Doc& m) {
    return Str(m, "IsConstant") == "true";
}
bool IsOptionalMember(const Doc& m) {
    return Str(m, "IsOptional") == "true";
}

std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

// ---- value generator, driven by the definition ----

class Generator {
  public:
    // Keeps references to the definitions and the row, so both must outlive the generator. The
    // fixed seed makes a failing row repeat the same values on the next run.
    Generator(const Defs& defs, const Row& row, std::uint32_t seed) : defs_(defs), row_(row), rng_(seed) {}

    // Walks the definition recursively and returns the value as JSON text. depth grows by one per
    // container level, but not through enumerations and type references, which are replaced by the
    // type behind them.
    std::string Value(const std::string& type, int depth = 0) {
        const Doc def = Definition(defs_, type);
        const std::string category = Str(def, "Type");
        if (category == "VALUE") {
            return Scalar(Primitive(def));
        }
        if (category == "ENUMERATION") {
            // Draws from the underlying type, so the number need not belong to a declared
            // enumerator; the codecs must carry it unchanged.
            return Value(Str(def, "DataType"), depth);
        }
        if (category == "TYPE_REFERENCE") {
            return Value(Str(def, "Definition"), depth);
        }
        if (category == "FIXED_STRING") {
            const std::size_t length = std::stoul(Str(def, "length"));
            // Half of the texts fill the string completely, the edge where a length check would go
            // wrong; the others have 0 to length characters, so for length 4 also the empty text.
            return Quote(Text(Pick(2) == 0 ? length : Pick(length + 1)));
        }
        if (category == "ARRAY" || category == "VECTOR") {
            // An array must have exactly its defined length. A vector gets 0 to 4 elements at
            // depth 0 or 1 and 0 or 1 below that, which keeps nested vectors from growing out of
            // hand.
            const std::size_t n =
                category == "ARRAY" ? std::stoul(Str(def, "length")) : Pick(depth < 2 ? 5 : 2);
            std::string out = "[";
            for (std::size_t i = 0; i < n; ++i) {
                out += (i > 0 ? "," : "") + Value(Str(def, "template"), depth + 1);
            }
            return out + "]";
        }
        // Entries are a list of key/value objects, not a JSON object, so keys may be numbers and
        // may repeat. Integer returns the limits of a type half of the time, so equal keys do turn
        // up and must survive the round trip.
        if (category == "ASSOCIATIVE_MAP") {
            std::string out = "[";
            for (std::size_t i = 0, n = Pick(4); i < n; ++i) {
                out += (i > 0 ? "," : "") + std::string(R"({"key":)") + Value(Str(def, "key"), depth + 1) +
                       R"(,"value":)" + Value(Str(def, "value"), depth + 1) + "}";
            }
            return out + "]";
        }
        if (category == "VARIANT") {
            const auto alternatives = def["Subelements"].GetArray();
            const std::size_t index = Pick(alternatives.Size());
            return R"({"index":)" + std::to_string(index) + R"(,"value":)" +
                   Value(Str(alternatives[index], "Type"), depth + 1) + "}";
        }
        std::string out = "{";  // STRUCTURE
        bool first = true;
        for (const auto& m : def["Subelements"].GetArray()) {
            // Constant members are left out of the input except for the tree pairing, matching the
            // filter in Normaliser::Of. Optional members may be absent only under TLV, where a
            // missing tag tells the decoder so; without tags it would expect the bytes.
            if ((IsConstantMember(m) && row_.pairing != Pairing::kTree) ||
                (IsOptionalMember(m) && row_.knobs.tlv && Pick(2) == 0)) {
                continue;
            }
            // The comma depends on first and not on the position, because the leading members may
            // have been skipped.
            out += (first ? "" : ",") + Quote(Str(m, "Name")) + ":" + Value(Str(m, "Type"), depth + 1);
            first = false;
        }
        return out + "}";
    }

  private:
    // Returns 0 to n - 1, and 0 for n == 0, which avoids a modulo by zero.
    std::size_t Pick(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

    // The alphabet has no quote or backslash, so Quote can wrap the text without escaping. It is
    // pure ASCII, so in UTF-8 the number of characters is also the number of bytes.
    std::string Text(std::size_t n) {
        static const std::string kChars = "abcXYZ019 _-.,;:!?#()[]{}<>@~+=*&%$";
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            s += kChars[Pick(kChars.size())];
        }
        return s;
    }

    // Returns the minimum of T in a quarter of the draws and the maximum in another quarter, since
    // sign and width mistakes show at the limits; the remaining half is random.
    template <typename T>
    std::string Integer() {
        switch (Pick(4)) {
            case 0:
                return std::to_string(std::numeric_limits<T>::min());
            case 1:
                return std::to_string(std::numeric_limits<T>::max());
            default: {
                // The cast keeps the low bits that fit T: for int8_t a result of 300 becomes 44.
                const auto v = static_cast<T>(rng_() * 2654435761u + rng_());
                return std::to_string(+v);
            }
        }
    }

    std::string Scalar(const std::string& p) {
        char b[32];
        if (p == "bool") {
            return Pick(2) == 0 ? "true" : "false";
        }
        if (p == "float" || p == "float32") {
            // Gives multiples of 0.25 from -1000.00 to 1000.00. Two decimals print them exactly
            // and a float holds them exactly, so no rounding can make the two sides differ.
            std::snprintf(b, sizeof(b), "%.2f", (static_cast<int>(Pick(8001)) - 4000) / 4.0);
            return b;
        }
        if (p == "double" || p == "float64") {
            // The same idea with eighths: -5000.000 to 5000.000 in steps of 0.125, exact with
            // three decimals.
            std::snprintf(b, sizeof(b), "%.3f", (static_cast<int>(Pick(80001)) - 40000) / 8.0);
            return b;
        }
        if (p == "string" || p == "String") {
            return Quote(Text(Pick(9)));
        }
        // Removes the "_t" suffix, so "int16_t" and "int16" both give "int16". Testing the last
        // letter is enough because "float" has already returned above. The name must not be empty.
        const std::string n = p.substr(0, p.size() - (p.back() == 't' ? 2 : 0));
        if (n == "int8")
            return Integer<std::int8_t>();
        if (n == "int16")
            return Integer<std::int16_t>();
        if (n == "int32")
            return Integer<std::int32_t>();
        if (n == "int64")
            return Integer<std::int64_t>();
        if (n == "uint8")
            return Integer<std::uint8_t>();
        if (n == "uint16")
            return Integer<std::uint16_t>();
        if (n == "uint32")
            return Integer<std::uint32_t>();
        // Reached by "uint64", but also by a name that no branch above knows, so a new primitive
        // needs its own branch here and in Normaliser::Scalar.
        return Integer<std::uint64_t>();
    }

    const Defs& defs_;
    const Row& row_;
    std::mt19937 rng_;
};

// ---- normal form of input and decoded values ----

class Normaliser {
  public:
    Normaliser(const Defs& defs, Pairing pairing) : defs_(defs), pairing_(pairing) {}

    // Builds canonical text by walking the definition, not the value, so member order and number
    // formatting in v do not affect the result. The text is also valid encoder input, which the
    // test uses to encode the decoded value again.
    std::string Of(const std::string& type, const Doc& v) const {
        const Doc def = Definition(defs_, type);
        const std::string category = Str(def, "Type");
        if (category == "VALUE") {
            return Scalar(Primitive(def), v);
        }
        if (category == "ENUMERATION") {
            if (v.IsString()) {  // "Type::n" as the decoders print it
                const std::string s = v.GetString();
                Doc n;
                // Parses what follows the "::" so that the number reaches Scalar in the form the
                // generated input has: "Mode::200" gives 200.
                n.ParseStringToDocument(s.substr(s.find("::") + 2));
                return Of(Str(def, "DataType"), n);
            }
            return Of(Str(def, "DataType"), v);
        }
        if (category == "TYPE_REFERENCE") {
            return Of(Str(def, "Definition"), v);
        }
        if (category == "FIXED_STRING") {
            return Quote(v.GetString());
        }
        if (category == "ARRAY" || category == "VECTOR") {
            std::string out = "[";
            std::size_t i = 0;
            for (const auto& e : v.GetArray()) {
                out += (i++ > 0 ? "," : "") + Of(Str(def, "template"), e);
            }
            return out + "]";
        }
        if (category == "ASSOCIATIVE_MAP") {
            std::string out = "[";
            std::size_t i = 0;
            // Entries stay in the order of the list, so a codec that sorted or merged them would
            // fail the comparison.
            for (const auto& e : v.GetArray()) {
                out += (i++ > 0 ? "," : "") + std::string(R"({"key":)") + Of(Str(def, "key"), e["key"]) +
                       R"(,"value":)" + Of(Str(def, "value"), e["value"]) + "}";
            }
            return out + "]";
        }
        if (category == "VARIANT") {
            // The index selects the alternative whose type is used to read the value, so it must
            // be below the number of Subelements.
            const std::uint32_t index = v["index"].GetUint();
            return R"({"index":)" + std::to_string(index) + R"(,"value":)" +
                   Of(Str(def["Subelements"][index], "Type"), v["value"]) + "}";
        }
        std::string out = "{";
        bool first = true;
        for (const auto& m : def["Subelements"].GetArray()) {
            const std::string name = Str(m, "Name");
            // A member absent from v is skipped, not filled with a default. An optional member
            // left out of the input therefore matches only if the decoder leaves it out as well.
            // For the tree pairing constant members are compared like the others.
            if ((IsConstantMember(m) && pairing_ != Pairing::kTree) || !v.HasMember(name)) {
                continue;
            }
            out += (first ? "" : ",") + Quote(name) + ":" + Of(Str(m, "Type"), v[name]);
            first = false;
        }
        return out + "}";
    }

  private:
    static std::string Scalar(const std::string& p, const Doc& v) {
        char b[64];
        if (p == "bool") {
            // Accepts true/false as well as a number, where anything but 0 counts as true.
            return (v.IsBool() ? v.GetBool() : v.GetInt64() != 0) ? "true" : "false";
        }
        if (p == "float" || p == "float32") {
            // Narrowing to float first removes digits beyond float precision, so a decimal text
            // that reads back as a slightly different double still gives the same result.
            std::snprintf(b, sizeof(b), "%.6f", static_cast<double>(static_cast<float>(v.GetDouble())));
            return b;
        }
        if (p == "double" || p == "float64") {
            std::snprintf(b, sizeof(b), "%.6f", v.GetDouble());
            return b;
        }
        if (p == "string" || p == "String") {
            return Quote(v.GetString());
        }
        // The unsigned reading comes first because 18446744073709551615 does not fit a signed
        // 64-bit integer. Negative values are not readable as unsigned and take the second form.
        return v.IsUint64() ? std::to_string(v.GetUint64()) : std::to_string(v.GetInt64());
    }

    const Defs& defs_;
    Pairing pairing_;
};

// ---- serialization tree derived from the definition ----

Node MakeNode(const Defs& defs, const std::string& type, const Knobs& k, bool tlvMember = false,
              bool top = false) {
    // The node receives the complete set of knobs whatever its type is; the type decides only the
    // children and the TLV settings added further down.
    Node n;
    auto& p = n.transformationProps;
    p.alignment = k.alignment;
    p.byteOrder = k.order;
    p.legacyStringSerialization = k.legacy;
    p.arrayLength = k.arrayLength;
    p.auxLength = k.mapLength;
    p.vectorAndMapLength = k.vectorLength;
    p.stringLength = k.stringLength;
    p.structLength = k.structLength;
    p.unionLengthField = k.unionLength;
    p.unionTypeSelectorLength = k.selector;
    p.stringEncoding = k.utf16 ? wardend::StringEncoding::UTF16 : wardend::StringEncoding::UTF8;
    if (tlvMember) {
        // A generator keeps the length fields of a TLV member at the size its tag announces.
        n.tlvLengthFieldSize = k.tlvSize;
        p.isDynamic = k.dynamic ? wardend::WireType::DYNAMIC : wardend::WireType::STATIC;
        // With static length fields the knob sizes are replaced by tlvSize for this member. Its
        // own children are built without the member flag, so strings inside a TLV vector keep the
        // size in stringLength.
        if (!k.dynamic) {
            p.arrayLength = p.auxLength = p.vectorAndMapLength = p.stringLength = p.structLength =
                p.unionLengthField = k.tlvSize;
        }
    }
    const Doc def = Definition(defs, type);
    const std::string category = Str(def, "Type");
    auto add = [&](const std::string& childType, bool childTlv) {
        n.childNode.push_back(MakeNode(defs, childType, k, childTlv));
    };
    if (category == "TYPE_REFERENCE") {
        // A reference adds no level to the tree: the node built so far is dropped and the node of
        // the target type takes its place, with the member and top flags passed on.
        return MakeNode(defs, Str(def, "Definition"), k, tlvMember, top);
    }
    if (category == "ARRAY" || category == "VECTOR") {
        add(Str(def, "template"), false);
    } else if (category == "ASSOCIATIVE_MAP") {
        // The key must come first and the value second, since children carry no names and are told
        // apart by position.
        add(Str(def, "key"), false);
        add(Str(def, "value"), false);
    } else if (category == "VARIANT") {
        // One child per alternative in declaration order, so the variant index also selects the
        // node.
        for (const auto& a : def["Subelements"].GetArray()) {
            add(Str(a, "Type"), false);
        }
    } else if (category == "STRUCTURE") {
        const auto members = def["Subelements"].GetArray();
        n.isChildNodeEnableTlv = k.tlv;
        n.tlvLengthFieldSize = k.tlvSize;
        // Applies, for instance, to Pair inside Var3: as an alternative it is no TLV member
        // itself, so structLength is still 0 here. The top structure ends where the payload ends
        // and needs no length.
        if (k.tlv && !top && p.structLength == 0) {
            p.structLength = k.tlvSize;  // the scan of a nested TLV structure needs its end
        }
        for (std::size_t i = 0; i < members.Size(); ++i) {
            add(Str(members[i], "Type"), k.tlv);
            if (k.tlv) {
                // The 11 members of Tlv get the ids 11 down to 1, so a decoder that assumed
                // ascending ids, or ids equal to positions, would fail.
                n.childNode.back().dataId = static_cast<std::uint16_t>(members.Size() - i);  // out of order
            }
        }
    }
    // Marks the last child at every level that has children. Leaves and empty structures have
    // none, and back() on an empty list would be undefined.
    if (!n.childNode.empty()) {
        n.childNode.back().isLastSerializeNode = true;
    }
    return n;
}

// ---- the definitions ----

Defs Types() {
    Defs d;
    // Integer and floating-point types appear in two spellings, and one entry carries the "std::"
    // prefix, so name lookup in the codecs is covered along with the values.
    const std::pair<const char*, const char*> prims[] = {
        {"Bool", "bool"},    {"I8", "int8_t"},    {"I8b", "int8"},     {"I16", "int16_t"},
        {"I16b", "int16"},   {"I32", "int32_t"},  {"I32b", "int32"},   {"I64", "int64_t"},
        {"I64b", "int64"},   {"U8", "uint8_t"},   {"U8b", "uint8"},    {"U16", "uint16_t"},
        {"U16b", "uint16"},  {"U32", "uint32_t"}, {"U32b", "uint32"},  {"U64", "uint64_t"},
        {"U64b", "uint64"},  {"F32", "float"},    {"F32b", "float32"}, {"F64", "double"},
        {"F64b", "float64"}, {"Str", "string"},   {"StrB", "String"},  {"U16s", "std::uint16_t"}};
    std::vector<std::string> all;
    for (const auto& p : prims) {
        // Value here is the helper that builds a definition, not Generator::Value, which produces
        // data.
        d[p.first] = Value(p.first, p.second);
        all.push_back(std::string("m") + p.first + ":" + p.first);
    }
    d["AllPrims"] = Struct("AllPrims", all);
    // One spelling per type for the tree rows; AllPrims, with the other spellings, goes to the DDS
    // and plain SOME/IP rows.
    d["TPrims"] = Struct("TPrims", {"b:Bool", "i8:I8", "i16:I16", "i32:I32", "i64:I64", "u8:U8", "u16:U16",
                                    "u32:U32", "u64:U64", "f:F32", "d:F64", "s:Str"});
    d["Mode"] = Enum("Mode", "U8");
    d["Ref"] = TypeRef("Ref", "U16", "U16");
    // Names two types of different width. In Refs a U8 follows, so an encoder and decoder that
    // followed different names would misread that byte.
    d["RefDiff"] = TypeRef("RefDiff", "U8", "U16");
    d["A3"] = Array("A3", "U16", "3");
    d["A0"] = Array("A0", "U16", "0");
    d["VStr"] = Vector("VStr", "Str");
    d["MapUS"] = Map("MapUS", "U16", "Str");
    d["Pair"] = Struct("Pair", {"a:U8", "b:U16"});
    d["Inner"] = Struct("Inner", {"id:U16", Member("k", "U8", R"("IsConstant":"true")")});
    d["VInner"] = Vector("VInner", "Inner");
    d["APair"] = Array("APair", "Pair", "2");
    d["Var3"] = Variant("Var3", {"U8", "Str", "Pair"});
    d["FS4"] = FixedString("FS4", "4");
    d["FS8"] = FixedString("FS8", "8");
    d["Empty"] = Struct("Empty", {});
    d["Padded"] =
        Struct("Padded", {Member("a", "U8", R"("Padding":"2")"), Member("b", "U16", R"("Padding":"1")")});
    d["PadTop"] = Struct("PadTop", {Member("p", "Padded", R"("Padding":"3")"), "z:U8"});

    d["Scalars"] = Struct("Scalars", {"mode:Mode", "ref:Ref", "u16s:U16s"});
    // The trailing U8 is a sentinel, used in many of these structures: if the decoder consumed too
    // many or too few bytes before it, its value would change.
    d["Arrays"] = Struct("Arrays", {"a:A3", "e:A0", "z:U8"});
    d["Strings"] = Struct("Strings", {"v:VStr", "s:Str", "b:U8"});
    d["Maps"] = Struct("Maps", {"m:MapUS", "b:U8"});
    d["Nested"] =
        Struct("Nested", {"a:U8", "inner:Inner", "vi:VInner", Member("c", "U16", R"("IsConstant":"true")")});
    d["Variants"] = Struct("Variants", {"v:Var3", "b:U8"});
    d["Fixed"] = Struct("Fixed", {"f:FS4", "b:U8", "g:FS8"});
    d["Empties"] = Struct("Empties", {"e:Empty", "x:U16", "e2:Empty"});
    d["Fixeds"] = Struct("Fixeds", {"p:Pair", "z:U8", "ap:APair", "y:U8"});
    d["Refs"] = Struct("Refs", {"r:RefDiff", "z:U8"});
    d["Tlv"] = Struct("Tlv", {"a:U16", Member("o", "U8", R"("IsOptional":"true")"), "s:Str", "v:VStr",
                              "p:Pair", "f:FS4", "m:Mode", "var:Var3", "q:U64", "a3:A3", "mp:MapUS"});
    return d;
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (Pairing p : {Pairing::kDds, Pairing::kSomeip}) {
        const std::string tag = p == Pairing::kDds ? "Dds" : "Someip";
        for (const char* type : {"AllPrims", "Scalars", "Arrays", "Strings", "Maps", "Nested", "Variants",
                                 "Fixed", "Empties", "Refs", "PadTop"}) {
            rows.push_back({tag + type, p, type, SerializationType::CM, false, Knobs()});
        }
        rows.push_back({tag + "TopEnum", p, "Mode", SerializationType::CM, false, Knobs()});
    }
    // The same padded type with another serialization type and, in the next row, another struct
    // policy, so both settings are exercised on a definition where padding matters.
    rows.push_back({"DdsPaddingUnderSerializationType0", Pairing::kDds, "PadTop", SerializationType::ROS,
                    false, Knobs()});
    rows.push_back(
        {"DdsPaddingOuterLayerDisabled", Pairing::kDds, "PadTop", SerializationType::CM, true, Knobs()});

    // Takes the knobs by value, so each row keeps the settings of the moment and later changes to
    // k do not reach it.
    auto tree = [&rows](const std::string& name, const std::string& type, Knobs k) {
        rows.push_back({"Tree" + name, Pairing::kTree, type, SerializationType::CM, false, k});
    };
    Knobs k;
    tree("PrimsBig", "TPrims", k);
    k.order = ByteOrder::LITTLE_ENDIAN_ORDER;
    k.alignment = 4;
    tree("PrimsLittleAlign4", "TPrims", k);
    k = Knobs();
    k.alignment = 8;
    k.structLength = 4;
    tree("PrimsAlign8StructLength", "TPrims", k);
    for (std::uint8_t size : std::initializer_list<std::uint8_t>{0, 1, 2, 4}) {
        k = Knobs();
        k.alignment = 4;
        k.arrayLength = size;
        // Size 0 is tried on arrays alone, because their length is in the definition. Vectors,
        // maps and strings fall back to 4. Size 1 suffices for the strings: at most 4 of them,
        // each up to 16 bytes with length, byte order mark, terminator and padding, make 64.
        k.vectorLength = size == 0 ? 4 : size;
        k.mapLength = size == 0 ? 4 : size;
        k.stringLength = size == 0 ? 4 : size;
        tree("Arrays" + std::to_string(size), "Arrays", k);
        tree("Strings" + std::to_string(size), "Strings", k);
        tree("Maps" + std::to_string(size), "Maps", k);
    }
    k = Knobs();
    k.alignment = 4;
    tree("NestedAlign4", "Nested", k);
    tree("FixedAlign4", "Fixed", k);
    tree("FixedSizeStructsAlign4", "Fixeds", k);
    tree("ReferenceFollowsDefinition", "Refs", k);
    tree("Empties", "Empties", k);
    tree("Scalars", "Scalars", k);
    // Alignment 4 is still set from above. Knobs carry over from row to row until k is assigned a
    // fresh Knobs(), so moving a row can change what it tests.
    k.unionLength = 2;
    k.selector = 1;
    tree("VariantsAlign4", "Variants", k);
    k = Knobs();
    k.utf16 = true;
    tree("Utf16Big", "Strings", k);
    tree("Utf16BigFixed", "Fixed", k);
    k.order = ByteOrder::LITTLE_ENDIAN_ORDER;
    k.alignment = 4;
    tree("Utf16LittleAlign4", "Strings", k);
    tree("Utf16LittleFixed", "Fixed", k);
    k = Knobs();
    k.legacy = true;
    k.alignment = 2;
    tree("LegacyStrings", "Strings", k);
    tree("LegacyFixed", "Fixed", k);
    k = Knobs();
    k.tlv = true;
    tree("Tlv", "Tlv", k);
    k.alignment = 4;
    k.tlvSize = 2;
    tree("TlvAlign4", "Tlv", k);
    // tlvSize stays 2 from the previous row, while the byte order, wire type and alignment change.
    k.order = ByteOrder::LITTLE_ENDIAN_ORDER;
    k.dynamic = true;
    k.alignment = 1;
    tree("TlvDynamic", "Tlv", k);
    return rows;
}

// ---- the suite ----

class RoundTrip : public EncoderTest, public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override {
        EncoderTest::SetUp();
        // Clears deserializer state that is not tied to one instance, so a row does not start with
        // what an earlier row left behind.
        TixDeserializer::ClearProcessTablesForTest();
    }

    // The settings chosen here must mirror those in Decode. The tree serializer is returned
    // through its base class, so Encode can treat the three pairings alike.
    std::unique_ptr<TixSerializer> Encoder(const Row& row) const {
        const auto driver = row.pairing == Pairing::kDds ? DriverType::DDS : DriverType::SOMEIP;
        const auto policy = static_cast<StructSerializationPolicy>(row.outerPolicy ? 1 : 0);
        if (row.pairing == Pairing::kTree) {
            return std::make_unique<TixSomeipSerializer>(driver, row.st, policy, defs_);
        }
        return std::make_unique<TixSerializer>(driver, row.st, policy, defs_);
    }

    Config NodeOf(const Row& row) const {
        if (row.pairing != Pairing::kTree) {
            return Config();
        }
        // The value is the whole payload: its node is the last one.
        Node top = MakeNode(defs_, row.type, row.knobs, false, true);
        top.isLastSerializeNode = true;
        return NodeConfig(top, true);
    }

    // Uses a new encoder per call, so no state passes from one value to the next. out is filled
    // even when encoding fails; the caller must check the result first.
    bool Encode(const Row& row, const std::string& json, bool textPath, Bytes& out) const {
        auto encoder = Encoder(row);
        BitBuffer b;
        const bool ok = textPath ? encoder->Serialize(json, row.type, b, NodeOf(row))
                                 : encoder->SerializeDocument(Json(json), row.type, b, NodeOf(row));
        out = Data(b);
        return ok;
    }

    std::string Decode(const Row& row, Bytes bytes) const {
        auto defs = defs_;
        // The lambda owns a copy of the definitions, so it stays valid whenever the deserializer
        // calls it.
        auto query = [defs](TixDeserializer::DefinitionTable& table) {
            for (const auto& kv : defs) {
                table.emplace(kv.first, kv.second);
            }
            return true;
        };
        if (row.pairing == Pairing::kTree) {
            // The tree is derived again from the same row, which gives the decoder the same nodes
            // the encoder had.
            tixtools::common::TixSomeipDeserializer d(query, NodeOf(row).serializationNode, 0, true);
            return d.Deserialize("v", row.type, std::move(bytes), {});
        }
        const auto protocol =
            row.pairing == Pairing::kDds ? TixDeserializer::Protocol::DDS : TixDeserializer::Protocol::SOMEIP;
        TixDeserializer d(protocol, query, row.st == SerializationType::CM ? 0 : 1, row.outerPolicy ? 1 : 0,
                          0);
        // "v" is the key under which the test looks up the value in the decoded text.
        return d.Deserialize("v", row.type, std::move(bytes), {});
    }

    Defs defs_ = Types();
};

TEST_P(RoundTrip, DecodeOfEncodeGivesTheValue) {
    const Row& row = GetParam();
    Generator gen(defs_, row, 20241216);
    const Normaliser norm(defs_, row.pairing);
    // Anything but a structure counts as scalar here, which in this table is the top-level
    // enumeration.
    const bool scalar = Str(Definition(defs_, row.type), "Type") != "STRUCTURE";
    for (int i = 0; i < 20; ++i) {
        const std::string x = gen.Value(row.type);
        SCOPED_TRACE(x);
        // The command-line path takes JSON for composite types; a scalar would be plain text.
        for (bool textPath : {false, true}) {
            if (textPath && scalar) {
                continue;
            }
            Bytes bytes;
            ASSERT_TRUE(Encode(row, x, textPath, bytes)) << AllLog();
            const std::string text = Decode(row, bytes);
            ASSERT_FALSE(text.empty()) << Hex(bytes) << "\n" << AllLog();
            Doc decoded;
            // Trailing commas are allowed because the decoder's text is only parsed here, not
            // checked for strict JSON.
            ASSERT_TRUE(decoded.ParseStringToDocument(text, ParseMode::kAllowTrailingCommas)) << text;
            const std::string back = norm.Of(row.type, decoded["v"]);
            // Both sides pass through the same normaliser, so a difference comes from the values
            // and not from how they are written.
            ASSERT_EQ(back, norm.Of(row.type, Json(x))) << text << "\n" << Hex(bytes);
            // The decoded value, written back in input form, encodes to the same bytes.
            Bytes again;
            ASSERT_TRUE(Encode(row, back, textPath, again)) << back;
            EXPECT_EQ(Hex(again), Hex(bytes));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RoundTrip, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& paramInfo) { return paramInfo.param.name; });

}  // namespace
}  // namespace test
}  // namespace tixmethodcall
}  // namespace tix
