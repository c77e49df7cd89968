// Type definitions: parsing of the JSON definition texts, the process-wide tables
// and the judgements on type names.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <unordered_set>

#include "rapidjson/document.h"
#include "tix/base/json_input.h"
#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/datatype/type_limits.h"
#include "tix/tools/tix_log.h"

namespace tix {

namespace {

using TypeDefinition = TixDeserializer::TypeDefinition;

// JSON texts by type name, filled by the query function in LookupShared. The mutex is a plain one,
// so code that holds it must not call anything that locks it again.
struct TextTable {
    std::mutex mutex;
    TixDeserializer::DefinitionTable table;
};

// Parsed definitions shared by the decoders of every thread. The entries point to const objects,
// so a definition may be read after the lock is released as long as its shared_ptr is held.
struct DefinitionCache {
    std::recursive_mutex mutex;
    // Keyed by protocol and name: the plain-layout and trivially-copyable flags depend on the protocol.
    std::map<std::pair<std::uint8_t, std::string>, std::shared_ptr<const TypeDefinition>> map;
};

// Both tables live until the process ends (never destroyed, so late users at exit stay safe).
TextTable& Texts() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the first callers need no lock of their own.
    static TextTable* table = new TextTable;
    return *table;
}

DefinitionCache& Cache() {
    static DefinitionCache* cache = new DefinitionCache;
    return *cache;
}

// Bumped when the process-wide tables are cleared: each thread then forgets its lookups.
std::atomic<std::uint64_t> g_tablesGeneration{1};

// Nesting of definition lookups on this thread (parsing may look up further definitions).
thread_local std::uint32_t g_lookupDepth = 0;

// Counts down in the destructor so that each early return of LookupShared restores the depth.
// Otherwise failed lookups would leave the counter raised, and later lookups on this thread would
// be refused as too deep.
struct LookupDepthGuard {
    LookupDepthGuard() { ++g_lookupDepth; }
    ~LookupDepthGuard() { --g_lookupDepth; }
};

// Holds category names next to the primitive spellings because GetUserMappingDefinedType replaces
// a type name with its category. A name already turned into "VECTOR" is then left as it is by a
// second call.
const std::unordered_set<std::string>& BuiltInNames() {
    static const std::unordered_set<std::string> names{
        "bool",    "string",      "float",     "double",          "int8_t",         "int16_t",
        "int32_t", "int64_t",     "uint8_t",   "uint16_t",        "uint32_t",       "uint64_t",
        "float32", "float64",     "int8",      "int16",           "int32",          "int64",
        "uint8",   "uint16",      "uint32",    "uint64",          "VALUE",          "ENUMERATION",
        "ARRAY",   "VECTOR",      "STRUCTURE", "ASSOCIATIVE_MAP", "TYPE_REFERENCE", "RAWBUFFER",
        "VARIANT", "FIXED_STRING"};
    return names;
}

// False for a value that is not an object and for an absent member as well, so array elements of
// unknown shape can be passed in. FindMember itself requires an object.
bool IsString(const rapidjson::Value& obj, const char* key) {
    if (!obj.IsObject()) {
        return false;
    }
    auto it = obj.FindMember(key);
    return it != obj.MemberEnd() && it->value.IsString();
}

// Requires a preceding IsString check, because operator[] needs the member to exist. The explicit
// length keeps text with embedded zero characters whole.
std::string GetStr(const rapidjson::Value& obj, const char* key) {
    const auto& v = obj[key];
    return std::string(v.GetString(), v.GetStringLength());
}

// Must be true before GetArray() is called on the member, which requires an array.
bool IsArray(const rapidjson::Value& obj, const char* key) {
    if (!obj.IsObject()) {
        return false;
    }
    auto it = obj.FindMember(key);
    return it != obj.MemberEnd() && it->value.IsArray();
}

// Decimal text: leading blanks and a sign accepted, stops at the first non-digit, kept in 32 bits.
bool ParseDecimal32(const std::string& text, std::uint32_t& out) {
    // For example, " +12ab" gives 12, while "" and "-" return false and leave out untouched.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || std::isdigit(static_cast<unsigned char>(text[i])) == 0) {
        return false;
    }
    std::uint64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
        // Unsigned arithmetic wraps instead of being undefined, so a very long number needs no
        // check here. Only the low 32 bits survive the cast below: "4294967297" gives 1.
        value = value * 10U + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (negative) {
        // Two's complement negation in 64 bits. "-1" becomes all ones and ends as 4294967295 after
        // the cast to 32 bits.
        value = ~value + 1U;
    }
    out = static_cast<std::uint32_t>(value);
    return true;
}

// "^[1-9]\d*$", and the value must fit the 16-bit padding field.
bool ParsePadding(const std::string& text, std::uint16_t& out) {
    // The first digit rules out "0", leading zeros such as "02" and signs. A member without
    // padding therefore has to leave the key out instead of writing zero.
    if (text.empty() || text[0] < '1' || text[0] > '9') {
        return false;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10U + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps value at 65535 or less before the next multiplication, so
        // 32 bits cannot overflow. "65535" passes and "65536" fails at its last digit.
        if (value > 65535U) {
            return false;
        }
    }
    out = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

// Empties the texts and the parsed definitions under their own locks, never holding both.
// Per-thread lookups cannot be reached from here, so they are dropped later, when their thread
// next calls LookupsOf.
void TixDeserializer::ClearProcessTablesForTest() {
    {
        std::lock_guard<std::mutex> lock(Texts().mutex);
        Texts().table.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(Cache().mutex);
        Cache().map.clear();
    }
    // Must come after both tables are cleared. If it came first, a thread could take the new
    // number, refill its lookups from the old cache and then keep them.
    g_tablesGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// Chooses where FindDefinition remembers its results. Decoders for DDS and SOME/IP on one thread
// share a set per protocol, so a short-lived decoder profits from the lookups of earlier ones
// without locking.
TixDeserializer::Lookups& TixDeserializer::LookupsOf() {
    const auto protocol = static_cast<std::uint8_t>(protocol_);
    if (protocol == static_cast<std::uint8_t>(Protocol::DDS) ||
        protocol == static_cast<std::uint8_t>(Protocol::SOMEIP)) {
        thread_local std::uint64_t generation = 0;
        thread_local Lookups perProtocol[2];
        const std::uint64_t now = g_tablesGeneration.load(std::memory_order_acquire);
        // The thread's number starts at 0 and the global one at 1, so the first call on a thread
        // also passes here, with nothing to clear. Clearing releases the shared pointers, so raw
        // pointers from FindDefinition must not be kept across it.
        if (generation != now) {
            for (auto& lookups : perProtocol) {
                lookups.definitions.clear();
                lookups.resolved.clear();
            }
            generation = now;
        }
        // The index relies on DDS and SOMEIP having the values 1 and 2, as perProtocol has two
        // entries.
        return perProtocol[protocol - 1U];
    }
    // Any other protocol value gets a set that belongs to this decoder, created on first use. The
    // generation check above does not reach it.
    if (!ownLookups_) {
        ownLookups_ = std::make_unique<Lookups>();
    }
    return *ownLookups_;
}

bool TixDeserializer::IsUserDefinedType(const std::string& name) const {
    return BuiltInNames().count(name) == 0;
}

// Removes the first "std::" wherever it stands: "std::uint16_t" becomes "uint16_t", and
// "vector<std::string>" becomes "vector<string>". Names of four characters or fewer cannot contain
// the prefix and are returned at once.
std::string TixDeserializer::SubStdDataType(const std::string& name) const {
    static const std::string prefix = "std::";
    if (name.size() <= prefix.size() - 1) {
        return name;
    }
    std::string out = name;
    auto pos = out.find(prefix);
    if (pos != std::string::npos) {
        out.erase(pos, prefix.size());
    }
    return out;
}

// Looks in the parsed cache first, then in the texts, then asks the query function, and parses
// what it found. Null means failure. Failures are not remembered, so the next call for the same
// name goes through the same steps again.
std::shared_ptr<const TypeDefinition> TixDeserializer::LookupShared(const std::string& name) const {
    const auto key = std::make_pair(static_cast<std::uint8_t>(protocol_), name);
    {
        // Released before parsing, so a slow parse does not hold up other threads. Two threads may
        // therefore parse the same name at once, which the emplace at the end settles.
        std::lock_guard<std::recursive_mutex> lock(Cache().mutex);
        auto it = Cache().map.find(key);
        if (it != Cache().map.end()) {
            return it->second;
        }
    }
    // Parsing an ARRAY for SOME/IP looks up its element type before the array itself is in the
    // cache. An array that names itself as element would recurse without end; here the innermost
    // lookup returns null and the outer ones finish as not trivially copyable.
    if (g_lookupDepth >= datatype::kMaxTypeDepth) {
        TixLog::Error() << "Type definition nesting is too deep[dataType=" << name << "]";
        return nullptr;
    }
    LookupDepthGuard guard;
    TixLog::Verbose() << "Reading type definition '" << name << "'...";
    std::string text;
    {
        auto& texts = Texts();
        std::lock_guard<std::mutex> lock(texts.mutex);
        auto it = texts.table.find(name);
        if (it == texts.table.end()) {
            TixLog::Info() << "Cannot get any avaliable type definition, start query[dataType=" << name
                           << "]";
            // Runs with the texts mutex held and writes straight into the table. The function must
            // therefore not come back into a lookup on this thread. Threads that wait meanwhile
            // search the filled table before they query.
            if (!queryFunction_ || !queryFunction_(texts.table)) {
                TixLog::Error() << "Failed to query all datatype definition from wardend.";
                return nullptr;
            }
            it = texts.table.find(name);
            if (it == texts.table.end()) {
                TixLog::Error() << "Cannot get any avaliable type definition of '" << name << "'";
                return nullptr;
            }
        }
        // A copy is needed because the table may change once the lock is gone, and parsing below
        // may enter this function again and lock the same mutex.
        text = it->second;
    }
    // An empty text counts as a missing definition and is reported before the parser sees it.
    if (text.empty()) {
        TixLog::Error() << "Cannot get any avaliable type definition of '" << name << "'";
        return nullptr;
    }
    TixLog::Verbose() << "Type Definition of '" << name << "': " << text;
    auto parsed = std::make_shared<TypeDefinition>();
    // On failure the half-filled object is dropped here and never reaches the cache.
    if (!ParseTypeDefinition(text, *parsed)) {
        TixLog::Error() << "Data type '" << parsed->name << "' parse failed";
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(Cache().mutex);
    // If another thread stored the name in the meantime, emplace keeps that entry and this result
    // is discarded. Callers thus share one object per protocol and name.
    auto inserted = Cache().map.emplace(key, std::move(parsed));
    return inserted.first->second;
}

// Hands out a copy that the caller owns, at the price of copying the element lists. On failure
// result stays as it was.
bool TixDeserializer::GetTypeDefinition(const std::string& name, TypeDefinition& result) const {
    auto td = LookupShared(name);
    if (!td) {
        return false;
    }
    result = *td;
    return true;
}

// Returns a pointer without copying or locking once the name is known to this thread. The lookups
// own the definition, so the pointer is valid until they are cleared. Null is returned for a
// failed lookup and is not remembered.
const TypeDefinition* TixDeserializer::FindDefinition(const std::string& name) {
    auto& definitions = LookupsOf().definitions;
    auto it = definitions.find(name);
    if (it != definitions.end()) {
        return it->second.get();
    }
    auto td = LookupShared(name);
    if (!td) {
        return nullptr;
    }
    // Taken before the move, after which td is null.
    const TypeDefinition* raw = td.get();
    definitions.emplace(name, std::move(td));
    return raw;
}

// Checks the two members every definition needs, then hands over to the parser of the category.
// When it returns false, result may be partly filled and must not be used.
bool TixDeserializer::ParseTypeDefinition(const std::string& text, TypeDefinition& result) const {
    rapidjson::Document doc;
    if (!tix::base::ParseJsonInput(doc, text)) {
        TixLog::Error() << "Data type definition '" << text << "' format error";
        return false;
    }
    if (!IsString(doc, "ShortName") || !IsString(doc, "Type")) {
        TixLog::Error() << "Data type definition '" << text << "' is not legal";
        return false;
    }
    // Name and category are set before the category parser runs, because ParseArray and
    // ParseStruct pass td to IsTriviallyCopyableType, which decides by category.
    result.name = GetStr(doc, "ShortName");
    result.category = GetStr(doc, "Type");
    const std::string& c = result.category;
    if (c == "VALUE") {
        return ParseValue(doc, result);
    }
    if (c == "ENUMERATION") {
        return ParseEnum(doc, result);
    }
    if (c == "ARRAY") {
        return ParseArray(doc, result);
    }
    if (c == "VECTOR") {
        return ParseVector(doc, result);
    }
    if (c == "STRUCTURE") {
        return ParseStruct(doc, result);
    }
    if (c == "ASSOCIATIVE_MAP") {
        return ParseMap(doc, result);
    }
    if (c == "TYPE_REFERENCE") {
        return ParseTypeRef(doc, result);
    }
    if (c == "ERROR") {
        return ParseError(doc, result);
    }
    if (c == "RAWBUFFER") {
        return ParseRawBuffer(doc, result);
    }
    if (c == "VARIANT") {
        return ParseVariant(doc, result);
    }
    if (c == "FIXED_STRING") {
        return ParseFixedString(doc, result);
    }
    TixLog::Error() << "Data type '" << c << "' is unknown";
    return false;
}

// The primitive is stored as written and not checked here, so an unknown spelling such as "char16"
// only shows up when a payload is decoded.
bool TixDeserializer::ParseValue(const rapidjson::Value& doc, TypeDefinition& td) const {
    if (!IsString(doc, "Primitive")) {
        return false;
    }
    td.definitions.primitive = GetStr(doc, "Primitive");
    return true;
}

bool TixDeserializer::ParseEnum(const rapidjson::Value& doc, TypeDefinition& td) const {
    if (!IsString(doc, "DataType") || !IsArray(doc, "value")) {
        return false;
    }
    td.definitions.enumDataType = GetStr(doc, "DataType");
    for (const auto& e : doc["value"].GetArray()) {
        if (!IsString(e, "Label")) {
            return false;
        }
        EnumerationDefElement element;
        element.label = GetStr(e, "Label");
        // The value is optional: if it is absent or not a string, the element keeps its default. A
        // missing label, in contrast, fails the whole enumeration.
        if (IsString(e, "Value")) {
            element.value = GetStr(e, "Value");
        }
        td.definitions.enumerationElements.push_back(std::move(element));
    }
    return true;
}

bool TixDeserializer::ParseArray(const rapidjson::Value& doc, TypeDefinition& td) const {
    if (!IsString(doc, "template") || !IsString(doc, "length")) {
        return false;
    }
    td.definitions.arrayTemplate = GetStr(doc, "template");
    // The length is expected as JSON text, so "2" is accepted and a bare number 2 is refused by
    // the check above.
    if (!ParseDecimal32(GetStr(doc, "length"), td.definitions.arrayLength)) {
        return false;
    }
    // Needs arrayTemplate, which is set above, and looks up the element type if the protocol is
    // SOME/IP. For DDS it is false without any lookup.
    td.definitions.isArrayElementTriviallyCopyable = IsTriviallyCopyableType(td);
    return true;
}

bool TixDeserializer::ParseVector(const rapidjson::Value& doc, TypeDefinition& td) const {
    if (!IsString(doc, "template")) {
        return false;
    }
    td.definitions.vectorTemplate = GetStr(doc, "template");
    return true;
}

bool TixDeserializer::ParseStruct(const rapidjson::Value& doc, TypeDefinition& td) const {
    // IsPlane has to be present for either protocol, although its value is read for DDS only.
    if (!IsArray(doc, "Subelements") || !IsString(doc, "IsPlane")) {
        return false;
    }
    for (const auto& m : doc["Subelements"].GetArray()) {
        if (!IsString(m, "Name") || !IsString(m, "Type")) {
            return false;
        }
        StructureDefElement element;
        element.name = GetStr(m, "Name");
        element.type = GetStr(m, "Type");
        // A missing key leaves the default padding. A key that is present but malformed fails the
        // structure, since a wrong padding would shift the members after it.
        if (m.HasMember("Padding")) {
            if (!m["Padding"].IsString() || !ParsePadding(GetStr(m, "Padding"), element.padding)) {
                TixLog::Error() << "Padding of '" << element.name << "' is illegal";
                return false;
            }
        }
        element.isConstant = ParseStructConstantElement(m);
        element.isOptional = ParseStructOptionalElement(m);
        td.definitions.structureElements.push_back(std::move(element));
    }
    // DDS trusts the text, where only the exact word "true" counts. The other branch asks
    // IsTriviallyCopyableType, which returns false for the category STRUCTURE.
    if (protocol_ == Protocol::DDS) {
        td.definitions.isPlane = GetStr(doc, "IsPlane") == "true";
    } else {
        td.definitions.isPlane = IsTriviallyCopyableType(td);
    }
    return true;
}

bool TixDeserializer::ParseMap(const rapidjson::Value& doc, TypeDefinition& td) const {
    if (!IsString(doc, "key") || !IsString(doc, "value")) {
        return false;
    }
    td.definitions.mapKey = GetStr(doc, "key");
    td.definitions.mapValue = GetStr(doc, "value");
    return true;
}

// Both names are required because different walks use them: the size and trivially-copyable checks
// follow definition, while IsValueAt reads Typedef from the text.
bool TixDeserializer::ParseTypeRef(const rapidjson::Value& doc, TypeDefinition& td) const {
    if (!IsString(doc, "Typedef") || !IsString(doc, "Definition")) {
        return false;
    }
    td.definitions.typedefName = GetStr(doc, "Typedef");
    td.definitions.definition = GetStr(doc, "Definition");
    return true;
}

// HasMember needs an object, which the IsString checks in ParseTypeDefinition have already
// ensured.
bool TixDeserializer::ParseError(const rapidjson::Value& doc, TypeDefinition& td) const {
    if (!doc.HasMember("ErrorDomainId") || !doc["ErrorDomainId"].IsUint64() ||
        !IsString(doc, "ErrorDomainName") || !IsArray(doc, "ErrorCodes")) {
        return false;
    }
    td.definitions.errorDomainId = doc["ErrorDomainId"].GetUint64();
    td.definitions.errorDomainName = GetStr(doc, "ErrorDomainName");
    for (const auto& e : doc["ErrorCodes"].GetArray()) {
        // A malformed code is skipped without failing the definition: an entry with Id "x" is
        // dropped while one with Id 42 stays. If an Id occurs twice, the later name replaces the
        // earlier.
        if (!e.IsObject() || !e.HasMember("Id") || !e["Id"].IsInt() || !IsString(e, "Name")) {
            continue;
        }
        td.definitions.errorCodes[e["Id"].GetInt()] = GetStr(e, "Name");
    }
    return true;
}

// A raw buffer has no members to read, so its category alone is enough.
bool TixDeserializer::ParseRawBuffer(const rapidjson::Value& /*doc*/, const TypeDefinition& /*td*/) const {
    return true;
}

bool TixDeserializer::ParseVariant(const rapidjson::Value& doc, TypeDefinition& td) const {
    if (!IsArray(doc, "Subelements")) {
        return false;
    }
    for (const auto& e : doc["Subelements"].GetArray()) {
        if (!IsString(e, "Type")) {
            return false;
        }
        // The order must be kept, since a payload selects the alternative by its position in this
        // list.
        td.definitions.variantTypes.push_back(GetStr(e, "Type"));
    }
    return true;
}

bool TixDeserializer::ParseFixedString(const rapidjson::Value& doc, TypeDefinition& td) const {
    if (!IsString(doc, "length")) {
        return false;
    }
    if (!ParseDecimal32(GetStr(doc, "length"), td.definitions.fixedStringLength)) {
        return false;
    }
    td.definitions.fixedStringKind = "fixed_string";
    return true;
}

// Only the text "true" sets the flag. A JSON boolean, a different case or an absent key all mean
// false.
bool TixDeserializer::ParseStructConstantElement(const rapidjson::Value& member) const {
    return IsString(member, "IsConstant") && GetStr(member, "IsConstant") == "true";
}

bool TixDeserializer::ParseStructOptionalElement(const rapidjson::Value& member) const {
    return IsString(member, "IsOptional") && GetStr(member, "IsOptional") == "true";
}

// Works in place: a user type's name is overwritten with its category, for example "Tags" with
// "VECTOR". Built-in names pass unchanged, and on failure the name stays as it was for the report.
bool TixDeserializer::GetUserMappingDefinedType(std::string& name) {
    if (!IsUserDefinedType(name)) {
        return true;
    }
    const TypeDefinition* td = FindDefinition(name);
    if (td == nullptr) {
        return ReturnLog(DeserializationRetCode::TYPE_MISSING, name);
    }
    name = td->category;
    return true;
}

bool TixDeserializer::IsValue(const ara::core::internal::BasicString& name) const {
    // Remembered per decoder object: list handlers ask once per element.
    auto it = isValueMemo_.find(name);
    // A false result is remembered too, so an unknown type is searched and logged once per
    // decoder. The memo changes inside a const method without a lock, so one decoder must not be
    // used by two threads at once.
    if (it != isValueMemo_.end()) {
        return it->second;
    }
    const bool result = IsValueAt(name, 0);
    isValueMemo_.emplace(name, result);
    return result;
}

// Walks the raw texts through lists and references to the innermost type: a vector of arrays of a
// VALUE is true. It does not call the query function, so a name whose text is not loaded yet gives
// false.
bool TixDeserializer::IsValueAt(const ara::core::internal::BasicString& name, std::uint32_t depth) const {
    if (depth >= datatype::kMaxTypeDepth) {
        TixLog::Error(std::string("TixDeserializer_IsValue0") + name, 500) << name << " is nested too deep.";
        return false;
    }
    std::string text;
    {
        // The block ends the lock before the recursion below, which takes the same non-recursive
        // mutex for the next name.
        auto& texts = Texts();
        std::lock_guard<std::mutex> lock(texts.mutex);
        auto it = texts.table.find(name);
        if (it == texts.table.end()) {
            TixLog::Error(std::string("TixDeserializer_IsValue0") + name, 500) << name << " is not found.";
            return false;
        }
        text = it->second;
    }
    rapidjson::Document doc;
    if (!tix::base::ParseJsonInput(doc, text) || !IsString(doc, "Type")) {
        TixLog::Error(std::string("TixDeserializer_IsValue1") + name, 500) << name << " Type is not found.";
        return false;
    }
    const std::string type = GetStr(doc, "Type");
    if (type == "VECTOR" || type == "ARRAY") {
        if (!IsString(doc, "template")) {
            TixLog::Error(std::string("TixDeserializer_IsValue2") + name, 500)
                << name << " template is not found.";
            return false;
        }
        return IsValueAt(GetStr(doc, "template"), depth + 1);
    }
    if (type == "STRUCTURE" || type == "ASSOCIATIVE_MAP") {
        return false;
    }
    if (type == "ENUMERATION" || type == "VALUE") {
        return true;
    }
    // What remains is followed through its Typedef. A text without that member ends as false with
    // a log line, and a cycle of references is stopped by the depth check.
    if (!IsString(doc, "Typedef")) {
        TixLog::Error(std::string("TixDeserializer_IsValue3") + name, 500)
            << name << " Typedef is not found.";
        return false;
    }
    return IsValueAt(GetStr(doc, "Typedef"), depth + 1);
}

bool TixDeserializer::IsTriviallyCopyableType(const TypeDefinition& td) const {
    return IsTriviallyCopyableAt(td, 0);
}

// True for SOME/IP types that come down to a non-string value or an enumeration through arrays and
// references. An array of a reference to a uint8_t value takes three levels, depths 0 to 2, and is
// true.
bool TixDeserializer::IsTriviallyCopyableAt(const TypeDefinition& td, std::uint32_t depth) const {
    if (protocol_ != Protocol::SOMEIP || depth >= datatype::kMaxTypeDepth) {
        return false;
    }
    const std::string& c = td.category;
    if (c == "VALUE") {
        return td.definitions.primitive != "string";
    }
    if (c == "ENUMERATION") {
        return true;
    }
    if (c == "ARRAY" || c == "TYPE_REFERENCE") {
        const std::string& next = c == "ARRAY" ? td.definitions.arrayTemplate : td.definitions.definition;
        // sub must stay alive during the recursion, which holds a reference into it. A type that
        // cannot be found makes the answer false.
        auto sub = LookupShared(next);
        return sub && IsTriviallyCopyableAt(*sub, depth + 1);
    }
    return false;
}

// An enumeration has the size of the primitive behind its data type, so that type is looked up one
// step further. Zero stands for a size that is not known.
std::uint64_t TixDeserializer::BaseTypeSize(const TypeDefinition& td) const {
    std::string primitive;
    if (td.category == "ENUMERATION") {
        auto sub = LookupShared(td.definitions.enumDataType);
        if (!sub) {
            return 0;
        }
        primitive = sub->definitions.primitive;
    } else if (td.category == "VALUE") {
        primitive = td.definitions.primitive;
    }
    auto it = baseSizeMap_.find(primitive);
    return it == baseSizeMap_.end() ? 0 : it->second;
}

std::uint64_t TixDeserializer::GetBaseTypeSize(const std::string& name) {
    return GetBaseTypeSizeAt(name, 0);
}

// Follows references until a type with a size is reached. Zero is returned for strings,
// containers, missing types and reference cycles, so a caller must test for it before dividing by
// the result.
std::uint64_t TixDeserializer::GetBaseTypeSizeAt(const std::string& name, std::uint32_t depth) {
    if (depth >= datatype::kMaxTypeDepth) {
        return 0;
    }
    const TypeDefinition* td = FindDefinition(name);
    if (td == nullptr) {
        (void)ReturnLog(DeserializationRetCode::TYPE_MISSING, name);
        return 0;
    }
    if ((td->category == "VALUE" && td->definitions.primitive != "string") || td->category == "ENUMERATION") {
        return BaseTypeSize(*td);
    }
    if (td->category == "TYPE_REFERENCE") {
        return GetBaseTypeSizeAt(td->definitions.definition, depth + 1);
    }
    return 0;
}

}  // namespace tix
