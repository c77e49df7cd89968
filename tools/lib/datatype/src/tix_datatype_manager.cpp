// Data-type catalogue: stored definitions, kinds and show-type answers.
#include "tix/tools/datatype/tix_datatype_manager.h"

#include <cctype>

#include "rapidjson/document.h"
#include "tix/base/json_input.h"
#include "tix/tools/datatype/type_limits.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace TixDatatypeManager {

namespace {

// Depth of type-reference chains followed on this thread.
thread_local std::uint32_t g_referenceDepth = 0;

// Counts one followed reference for as long as the guard lives, and gives it back on every return
// path. TooDeep has to be asked before a guard is created. This is what ends a definition that
// refers to itself, directly or through others.
struct ReferenceGuard {
    ReferenceGuard() { ++g_referenceDepth; }
    ~ReferenceGuard() { --g_referenceDepth; }
    static bool TooDeep() { return g_referenceDepth >= datatype::kMaxTypeDepth; }
};

// Changes only ASCII letters and ignores the locale, so "UINT8" becomes "uint8" and other bytes
// stay as they are.
std::string Lower(std::string s) {
    for (auto& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

}  // namespace

// The instance is created on first use, which the language makes thread-safe, and is shared by the
// whole process.
TixDatatypeManager& TixDatatypeManager::GetInstance() {
    static TixDatatypeManager instance;
    return instance;
}

void TixDatatypeManager::ClearForTest() {
    std::lock_guard<std::mutex> lock(mutex_);
    definitions_.clear();
}

// Adds to the catalogue instead of replacing it. For a name already stored, insert keeps the old
// definition and drops the new one, so the logged number is the size after merging, not the number
// passed in.
bool TixDatatypeManager::SetDataTypeInfo(std::map<String, String> definitions) {
    TixLog::InitLog();
    std::lock_guard<std::mutex> lock(mutex_);
    definitions_.insert(definitions.begin(), definitions.end());
    TixLog::Verbose() << "TixDatatypeManager jsonList number is "
                      << static_cast<std::uint64_t>(definitions_.size());
    return true;
}

// Returns a copy made under the lock, so the caller can walk it while other threads add
// definitions.
std::map<TixDatatypeManager::String, TixDatatypeManager::String> TixDatatypeManager::GetDataTypeJsonList() {
    std::lock_guard<std::mutex> lock(mutex_);
    return definitions_;
}

// An unknown name gives an empty string, the same answer as a stored empty definition; only the
// warning tells them apart.
TixDatatypeManager::String TixDatatypeManager::GetJsonString(const String& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = definitions_.find(name);
    if (it == definitions_.end()) {
        TixLog::Warn() << "Can't find datatype " << name << " jsonstring.";
        return String();
    }
    return it->second;
}

// Reads string members only. A missing member, a number or a value that is not an object gives an
// empty string: "length": "16" yields 16, while "length": 16 yields nothing. The object test comes
// first because FindMember requires an object.
TixDatatypeManager::String TixDatatypeManager::QueryEventMsgElementValue(const String& key,
                                                                         const rapidjson::Value& doc) const {
    if (!doc.IsObject()) {
        return String();
    }
    auto it = doc.FindMember(key.c_str());
    if (it == doc.MemberEnd() || !it->value.IsString()) {
        return String();
    }
    return String(it->value.GetString(), it->value.GetStringLength());
}

// For callers that do not hold mutex_. It is locked only if the definition is a reference, and
// calling this with the mutex held would then deadlock.
std::pair<TixDatatypeManager::String, TixDatatypeManager::String> TixDatatypeManager::GetDataTypeInfo(
    const String& json) {
    TixLog::InitLog();
    return MessageName(json, true);
}

// Takes no lock, because QueryMessageDataType gets here again through GetShowMessageTypeResult
// while mutex_ is already held. For a reference it reads definitions_, so the caller must hold the
// mutex.
std::pair<TixDatatypeManager::String, TixDatatypeManager::String> TixDatatypeManager::GetMessageName(
    const String& json) {
    return MessageName(json, false);
}

// Returns the short name and the lower-case kind, both empty if parsing fails. A VALUE is named by
// its primitive, so Type VALUE with Primitive UINT16 gives "uint16". A reference keeps its own
// short name but takes the kind of its target.
std::pair<TixDatatypeManager::String, TixDatatypeManager::String> TixDatatypeManager::MessageName(
    const String& json, bool lockForReference) {
    rapidjson::Document doc;
    if (!tix::base::ParseJsonInput(doc, json)) {
        TixLog::Warn() << "Parse datatype json for method failed.";
        return {};
    }
    const String shortName = QueryEventMsgElementValue("ShortName", doc);
    String kind = QueryEventMsgElementValue("Type", doc);
    if (kind == "VALUE") {
        kind = QueryEventMsgElementValue("Primitive", doc);
    }
    if (kind == "FIXED_STRING") {
        kind = "fixed_string";
    }
    if (kind == "TYPE_REFERENCE") {
        const String target = QueryEventMsgElementValue("Typedef", doc);
        if (lockForReference) {
            // The lock spans the whole chain of references, since every further step reads
            // definitions_ without locking again.
            std::lock_guard<std::mutex> lock(mutex_);
            kind = QueryMessageDataType(target);
        } else {
            kind = QueryMessageDataType(target);
        }
    }
    return {shortName, Lower(kind)};
}

// Resolves a type name to its kind, following references by recursion through GetMessageName. The
// caller must hold mutex_. An unknown name, a chain that is too deep and an unusable definition
// all give an empty kind, so callers need no separate error path.
TixDatatypeManager::String TixDatatypeManager::QueryMessageDataType(const String& name) {
    auto it = definitions_.find(name);
    if (it == definitions_.end() || ReferenceGuard::TooDeep()) {
        TixLog::Warn() << "Can't find datatype " << name << " jsonstring.";
        return String();
    }
    ReferenceGuard guard;
    String kind;
    if (!GetShowMessageTypeResult(it->second, kind)) {
        TixLog::Warn() << "Datatype " << name << " jsonstring is empty.";
        return String();
    }
    if (kind.empty()) {
        TixLog::Warn() << "Get empty datatype info of " << name << " from Wardend.";
        return String();
    }
    return kind;
}

// False means an empty definition only. Text that does not parse returns true with an empty kind,
// which QueryMessageDataType then reports with a different warning.
bool TixDatatypeManager::GetShowMessageTypeResult(const String& json, String& kind) {
    if (json.empty()) {
        return false;
    }
    kind = GetMessageName(json).second;
    return true;
}

bool TixDatatypeManager::GetShowDataTypeResult(const String& name, std::vector<DataTypeReturnValue>& result) {
    TixLog::InitLog();
    // Held until parsing is done, because the parser works on the stored string and looks up
    // further types in definitions_. None of the ParseEventMsg functions may lock mutex_
    // themselves.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = definitions_.find(name);
    if (it == definitions_.end()) {
        TixLog::Warn() << "Can't find datatype " << name << " jsonstring.";
        return false;
    }
    if (it->second.empty()) {
        return false;
    }
    // A definition that does not parse or has an unknown type still returns true, with an empty
    // result. On the false returns above, result is left untouched.
    result = ParseJsonToVector(it->second);
    return true;
}

std::vector<DataTypeReturnValue> TixDatatypeManager::ParseJsonToVector(const String& json) {
    rapidjson::Document doc;
    if (!tix::base::ParseJsonInput(doc, json)) {
        TixLog::Warn() << "Parse jsonfile failed. File content:" << json;
        return {};
    }
    const String type = QueryEventMsgElementValue("Type", doc);
    if (type == "VALUE") {
        return ParseEventMsgForBaseType(doc);
    }
    if (type == "FIXED_STRING") {
        return ParseEventMsgForFixedString(doc);
    }
    return ParseEventMsgForMultDataType(doc);
}

std::vector<DataTypeReturnValue> TixDatatypeManager::ParseEventMsgForMultDataType(
    const rapidjson::Value& doc) {
    const String type = QueryEventMsgElementValue("Type", doc);
    if (type == "STRUCTURE" || type == "VARIANT") {
        return ParseEventMsgForStructAndVariant(doc);
    }
    if (type == "VECTOR") {
        return ParseEventMsgForVector(doc);
    }
    if (type == "ARRAY") {
        return ParseEventMsgForArray(doc);
    }
    if (type == "ASSOCIATIVE_MAP") {
        return ParseEventMsgForMap(doc);
    }
    if (type == "ENUMERATION") {
        return ParseEventMsgEnumeration(doc);
    }
    if (type == "TYPE_REFERENCE") {
        return ParseEventMsgForTypeReference(doc);
    }
    // ParseJsonToVector handles these two types before coming here, but
    // ParseEventMsgForTypeReference calls this function directly, so references to base types and
    // fixed strings depend on these branches.
    if (type == "VALUE") {
        return ParseEventMsgForBaseType(doc);
    }
    if (type == "FIXED_STRING") {
        return ParseEventMsgForFixedString(doc);
    }
    return {};
}

std::vector<DataTypeReturnValue> TixDatatypeManager::ParseEventMsgForBaseType(
    const rapidjson::Value& doc) const {
    DataTypeReturnValue v;
    // The primitive keeps the spelling of the definition here, whereas kinds from
    // QueryMessageDataType are lower case.
    v.kind = QueryEventMsgElementValue("Primitive", doc);
    return {v};
}

std::vector<DataTypeReturnValue> TixDatatypeManager::ParseEventMsgForFixedString(
    const rapidjson::Value& doc) const {
    DataTypeReturnValue v;
    v.kind = "fixed_string";
    v.value = QueryEventMsgElementValue("length", doc);
    return {v};
}

// Gives one row per subelement in document order. Nested types are not expanded: a member that is
// itself a structure shows the kind "structure" and its type name, which can be queried in turn. A
// member whose type cannot be resolved keeps its row with an empty kind.
std::vector<DataTypeReturnValue> TixDatatypeManager::ParseEventMsgForStructAndVariant(
    const rapidjson::Value& doc) {
    std::vector<DataTypeReturnValue> out;
    // The member tests must come before operator[], which in rapidjson requires the member to
    // exist.
    if (!doc.IsObject() || !doc.HasMember("Subelements") || !doc["Subelements"].IsArray()) {
        return out;
    }
    for (const auto& e : doc["Subelements"].GetArray()) {
        DataTypeReturnValue v;
        v.name = QueryEventMsgElementValue("Name", e);
        v.typeName = QueryEventMsgElementValue("Type", e);
        v.kind = QueryMessageDataType(v.typeName);
        v.value = QueryEventMsgElementValue("Value", e);
        v.isConstant = QueryEventMsgElementValue("IsConstant", e);
        v.isOptional = QueryEventMsgElementValue("IsOptional", e);
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<DataTypeReturnValue> TixDatatypeManager::ParseEventMsgForVector(const rapidjson::Value& doc) {
    DataTypeReturnValue v;
    v.typeName = QueryEventMsgElementValue("template", doc);
    v.kind = QueryMessageDataType(v.typeName);
    return {v};
}

std::vector<DataTypeReturnValue> TixDatatypeManager::ParseEventMsgForArray(const rapidjson::Value& doc) {
    DataTypeReturnValue v;
    v.typeName = QueryEventMsgElementValue("template", doc);
    v.kind = QueryMessageDataType(v.typeName);
    v.value = QueryEventMsgElementValue("length", doc);
    return {v};
}

// Always returns two rows, key first and value second. The rows carry no name, so the position is
// what tells them apart.
std::vector<DataTypeReturnValue> TixDatatypeManager::ParseEventMsgForMap(const rapidjson::Value& doc) {
    DataTypeReturnValue key;
    key.typeName = QueryEventMsgElementValue("key", doc);
    key.kind = QueryMessageDataType(key.typeName);
    DataTypeReturnValue value;
    value.typeName = QueryEventMsgElementValue("value", doc);
    value.kind = QueryMessageDataType(value.typeName);
    return {key, value};
}

std::vector<DataTypeReturnValue> TixDatatypeManager::ParseEventMsgEnumeration(const rapidjson::Value& doc) {
    std::vector<DataTypeReturnValue> out;
    const String dataType = QueryEventMsgElementValue("DataType", doc);
    String kind;
    // Looked up once, since all labels share the underlying type. Without a DataType string the
    // lookup is skipped, which avoids a warning about an empty name.
    if (doc.IsObject() && doc.HasMember("DataType") && doc["DataType"].IsString()) {
        kind = QueryMessageDataType(dataType);
    }
    if (!doc.IsObject() || !doc.HasMember("value") || !doc["value"].IsArray()) {
        return out;
    }
    for (const auto& e : doc["value"].GetArray()) {
        DataTypeReturnValue v;
        v.name = QueryEventMsgElementValue("Label", e);
        v.value = QueryEventMsgElementValue("Value", e);
        v.typeName = dataType;
        v.kind = kind;
        out.push_back(std::move(v));
    }
    return out;
}

// Replaces the reference by the rows of its target, so a reference to a structure lists that
// structure's members. Requires mutex_ to be held, as it is by GetShowDataTypeResult.
std::vector<DataTypeReturnValue> TixDatatypeManager::ParseEventMsgForTypeReference(
    const rapidjson::Value& doc) {
    const String target = QueryEventMsgElementValue("Typedef", doc);
    auto it = definitions_.find(target);
    if (it == definitions_.end() || ReferenceGuard::TooDeep()) {
        TixLog::Warn() << "Can't find datatype " << target << " jsonstring.";
        return {};
    }
    // Must stay alive across the recursive call below, so that references followed there,
    // including those of member types, count on top of this one.
    ReferenceGuard guard;
    rapidjson::Document referenced;
    if (!tix::base::ParseJsonInput(referenced, it->second)) {
        TixLog::Warn() << "Parse jsonfile failed for TypeReference. File content:" << it->second;
        return {};
    }
    return ParseEventMsgForMultDataType(referenced);
}

}  // namespace TixDatatypeManager
}  // namespace tix
