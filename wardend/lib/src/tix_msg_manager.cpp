/*
 * Resolves type names to the text of .msg files and follows the references inside them to build a
 * flat list of type names. Find parses a text; Dispatch adds the definition's own name and hands
 * references that need a lookup to SubList, which reads that type's file and calls Find again. One
 * Walk object per public call carries the path, the cached results and the limits through this
 * recursion. When a limit is passed, the walk is marked exceeded, the recursion unwinds, and
 * Checked replaces the partial list with an empty one.
 */
#include "tix/tixtools/utils/tix_msg_manager.h"

#include <climits>
#include <cstdlib>

#include "tix/platform/sysroot.h"

namespace tix {
namespace tixtools {
namespace utils {
namespace TixMsgManager {

using ara::vandu::common::jsonParser::Document;

namespace {
// Printable form of a refused name for the log.
std::string Printable(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        // Through unsigned char, bytes from 0x80 up stay intact where char is signed; otherwise
        // they would compare below 0x20 and become '?'.
        const auto c = static_cast<unsigned char>(ch);
        out += (c < 0x20U || c == 0x7FU) ? '?' : static_cast<char>(c);
    }
    return out;
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) {
        return std::string();
    }
    return std::string(buf);
}
}  // namespace

// Only an absolute default directory goes through SysPath; a relative one and the user directory
// are used as given.
TixMsgManager::TixMsgManager(const ara::core::String& defaultDir, const ara::core::String& userDir)
    : defaultDir_(!defaultDir.empty() && defaultDir[0] == '/' ? tix::platform::SysPath(defaultDir)
                                                              : defaultDir),
      userDir_(userDir),
      logger_(ara::vandu::common::log::Log::GetLog("TIXT")) {}

bool TixMsgManager::IsSafeTypeName(const std::string& name) {
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20U || c == 0x7FU) {
            return false;
        }
    }
    std::size_t start = 0U;
    // The bound includes size() so that the component after a final slash is tested too; start
    // then becomes size() + 1 and ends the loop. Only a whole component is refused: a/../b fails,
    // a..b passes.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (name.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1U;
    }
    return true;
}

// a/b/c/d becomes a/b-c-d; a name with at most one slash is unchanged.
std::string TixMsgManager::AdjustName(const std::string& name) {
    std::string out = name;
    const std::size_t first = out.find('/');
    if (first == std::string::npos) {
        return out;
    }
    for (std::size_t i = first + 1U; i < out.size(); ++i) {
        if (out[i] == '/') {
            out[i] = '-';
        }
    }
    return out;
}

std::string TixMsgManager::ReadUnder(const std::string& dir, const std::string& adjusted,
                                     std::string& path) const {
    // Set before the checks, so that callers can log the path of a failed read too.
    path = dir + adjusted + ".msg";
    const std::string real = RealPath(path);
    if (real.empty()) {
        return std::string();
    }
    const std::string realDir = RealPath(dir);
    // Both sides are resolved, so symbolic links count by their target. A matching prefix alone is
    // not enough: with directory /m, the file /m2/x.msg shares the first two characters, and the
    // test for a slash after them refuses it. The root is exempt, since its slash is already part
    // of the prefix.
    if (realDir.empty() || real.size() <= realDir.size() || real.compare(0U, realDir.size(), realDir) != 0 ||
        (realDir != "/" && real[realDir.size()] != '/')) {
        logger_->Warn() << "Wardend refuses msg file outside its dir[path=" << Printable(path) << "]";
        return std::string();
    }
    return Document::ParseFileToString(real);
}

std::string TixMsgManager::GetJsonString(std::string name) const {
    if (!IsSafeTypeName(name)) {
        logger_->Warn() << "Wardend refuses msg type name with a control character or a .. component[name="
                        << Printable(name) << "]";
        return std::string();
    }
    const std::string adjusted = AdjustName(name);
    std::string path;
    if (!userDir_.empty()) {
        std::string text = ReadUnder(userDir_, adjusted, path);
        logger_->Verbose() << "Search msg from userset dir " << path << " size:" << text.size();
        // An empty text covers a missing, refused or empty file alike, and in each case the
        // default directory is tried next.
        if (!text.empty()) {
            return text;
        }
        logger_->Verbose() << "Wardend cannot find msg file in userset dir";
    }
    if (defaultDir_.empty()) {
        return std::string();
    }
    std::string text = ReadUnder(defaultDir_, adjusted, path);
    logger_->Verbose() << "Search msg from default dir " << path << " size:" << text.size();
    if (text.empty()) {
        logger_->Warn() << "Wardend cannot find msg file in default dir";
    }
    return text;
}

// A missing member and one that is not a string both give an empty string, so callers cannot tell
// them apart.
std::string TixMsgManager::GetJsonMember(const std::string& key, const Document& doc) const {
    if (!doc.HasMember(key)) {
        return std::string();
    }
    const Document member = doc[key];
    return member.IsString() ? member.GetString() : std::string();
}

std::vector<std::string> TixMsgManager::FindMessage(const std::string& text) const {
    Walk walk;
    return Closure(text, walk);
}

std::vector<std::string> TixMsgManager::Closure(const std::string& text, Walk& walk) const {
    return Checked(Find(text, walk), walk);
}

std::vector<std::string> TixMsgManager::Checked(std::vector<std::string> out, const Walk& walk) const {
    if (walk.exceeded) {
        logger_->Warn() << "Wardend refuses msg type closure over " << kMaxClosureNames << " names or "
                        << kMaxTypeLookups << " lookups";
        return {};
    }
    return out;
}

void TixMsgManager::UpdateJsonStringList(const std::string& text, std::vector<std::string>& list) const {
    list = FindMessage(text);
}

std::vector<std::string> TixMsgManager::Find(const std::string& text, Walk& walk) const {
    Document doc;
    if (!doc.ParseStringToDocument(text)) {
        return {};
    }
    return Dispatch(doc, walk);
}

std::vector<std::string> TixMsgManager::SubList(const std::string& typeName, Walk& walk) const {
    if (walk.exceeded) {
        return {};
    }
    // Counted before the cache is consulted, so repeated names use up the allowance too: lookup
    // 65536 is served, 65537 marks the walk exceeded.
    if (++walk.lookups > kMaxTypeLookups) {
        walk.exceeded = true;
        return {};
    }
    // A type met again is not walked again when what it gave did not depend
    // on the path it was met on.
    const auto known = walk.found.find(typeName);
    if (known != walk.found.end()) {
        return known->second;
    }
    // A cut reference returns nothing but does not fail the walk. With the limit of 64, a new type
    // met while 64 lookups are open is cut.
    if (walk.depth >= kMaxDepth) {
        ++walk.cutoffs;
        logger_->Warn() << "Wardend stops msg references deeper than " << kMaxDepth
                        << "[type=" << Printable(typeName) << "]";
        return {};
    }
    if (walk.onPath.count(typeName) != 0U) {
        ++walk.cutoffs;
        logger_->Warn() << "Wardend stops cyclic msg reference[type=" << Printable(typeName) << "]";
        return {};
    }
    walk.onPath.insert(typeName);
    ++walk.depth;
    // Compared after the descent: an unchanged count means no reference below was cut, so the list
    // holds wherever the type is met and may be cached.
    const std::size_t cutoffs = walk.cutoffs;
    auto text = walk.texts.find(typeName);
    if (text == walk.texts.end()) {
        // The text is kept even if the list is not, so a type walked again is not read from its
        // file again. Nested calls add to this map while the iterator is in use; std::map keeps
        // iterators valid on insertion, which std::unordered_map does not guarantee.
        text = walk.texts.emplace(typeName, GetJsonString(typeName)).first;
    }
    std::vector<std::string> out = Find(text->second, walk);
    --walk.depth;
    walk.onPath.erase(typeName);
    if (out.size() > kMaxClosureNames) {
        walk.exceeded = true;
        return {};
    }
    if (walk.cutoffs == cutoffs && !walk.exceeded) {
        walk.found.emplace(typeName, out);
    }
    return out;
}

std::vector<std::string> TixMsgManager::Elements(const Document& doc, Walk& walk,
                                                 const char* failText) const {
    std::vector<std::string> out;
    if (!doc.HasMember("Subelements")) {
        return out;
    }
    const Document subs = doc["Subelements"];
    if (!subs.IsArray()) {
        return out;
    }
    for (const Document element : subs.GetArray()) {
        std::vector<std::string> sub = SubList(GetJsonMember("Type", element), walk);
        if (walk.exceeded || out.size() + sub.size() > kMaxClosureNames) {
            walk.exceeded = true;
            return {};
        }
        if (sub.empty()) {
            logger_->Verbose() << failText;
            continue;
        }
        out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
}

std::vector<std::string> TixMsgManager::Dispatch(const Document& doc, Walk& walk) const {
    const std::string type = GetJsonMember("Type", doc);
    const std::string shortName = GetJsonMember("ShortName", doc);
    std::vector<std::string> out;
    auto append = [this, &out, &walk](const std::string& name, const char* failText) {
        std::vector<std::string> sub = SubList(name, walk);
        if (walk.exceeded || out.size() + sub.size() > kMaxClosureNames) {
            walk.exceeded = true;
            return;
        }
        if (sub.empty()) {
            logger_->Verbose() << failText;
            return;
        }
        out.insert(out.end(), sub.begin(), sub.end());
    };
    const bool known = type == "STRUCTURE" || type == "VECTOR" || type == "ARRAY" ||
                       type == "ASSOCIATIVE_MAP" || type == "ENUMERATION" || type == "TYPE_REFERENCE" ||
                       type == "VALUE" || type == "RAWBUFFER" || type == "FIXED_STRING" || type == "VARIANT";
    // An unknown Type yields no names at all, not even its own ShortName, so a caller treats it
    // like a reference that was not found.
    if (!known) {
        return out;
    }
    // Own name first, then the references in order. Repeats are kept: a structure P with two
    // elements of value type T gives P, T, T.
    out.push_back(shortName);
    // The defined type itself is on the path while its references are followed.
    const bool added = walk.onPath.insert(shortName).second;
    if (type == "STRUCTURE") {
        std::vector<std::string> sub = Elements(doc, walk, "Insert fail");
        out.insert(out.end(), sub.begin(), sub.end());
    } else if (type == "VARIANT") {
        std::vector<std::string> sub = Elements(doc, walk, "Variant insert fail");
        out.insert(out.end(), sub.begin(), sub.end());
    } else if (type == "VECTOR" || type == "ARRAY") {
        append(GetJsonMember("template", doc), "Insert fail");
    } else if (type == "ASSOCIATIVE_MAP") {
        append(GetJsonMember("key", doc), "Insert fail");
        append(GetJsonMember("value", doc), "Insert fail");
    } else if (type == "ENUMERATION") {
        // The underlying type is listed by name only, without a lookup, so no file is read for it.
        out.push_back(GetJsonMember("DataType", doc));
    } else if (type == "TYPE_REFERENCE") {
        append(GetJsonMember("Definition", doc), "Insert fail");
    }
    // The insert above reports false when SubList, or a definition further up, already holds this
    // name. Only the call that added it may erase it; otherwise the outer cycle guard would be
    // lost while its walk is still running.
    if (added) {
        walk.onPath.erase(shortName);
    }
    return out;
}

std::vector<std::string> TixMsgManager::FindMessageOfType(const Document& doc, const char* type) const {
    if (GetJsonMember("Type", doc) != type) {
        return {};
    }
    Walk walk;
    return Checked(Dispatch(doc, walk), walk);
}

// This and the similar methods below start a fresh Walk, so nothing cached carries over between
// calls, and a document of another Type gives an empty list.
std::vector<std::string> TixMsgManager::FindMessageForStruct(const Document& doc) const {
    return FindMessageOfType(doc, "STRUCTURE");
}
std::vector<std::string> TixMsgManager::FindMessageForVector(const Document& doc) const {
    return FindMessageOfType(doc, "VECTOR");
}
std::vector<std::string> TixMsgManager::FindMessageForArray(const Document& doc) const {
    return FindMessageOfType(doc, "ARRAY");
}
std::vector<std::string> TixMsgManager::FindMessageForMap(const Document& doc) const {
    return FindMessageOfType(doc, "ASSOCIATIVE_MAP");
}
std::vector<std::string> TixMsgManager::FindMessageForEnumeration(const Document& doc) const {
    return FindMessageOfType(doc, "ENUMERATION");
}
std::vector<std::string> TixMsgManager::FindMessageForTypeReference(const Document& doc) const {
    return FindMessageOfType(doc, "TYPE_REFERENCE");
}
std::vector<std::string> TixMsgManager::FindMessageForBaseType(const Document& doc) const {
    Walk walk;
    const std::string t = GetJsonMember("Type", doc);
    // These three types are not followed any further, so the result is the document's own
    // ShortName alone.
    if (t != "VALUE" && t != "RAWBUFFER" && t != "FIXED_STRING") {
        return {};
    }
    return Checked(Dispatch(doc, walk), walk);
}
std::vector<std::string> TixMsgManager::FindMessageForVariant(const Document& doc) const {
    return FindMessageOfType(doc, "VARIANT");
}

}  // namespace TixMsgManager
}  // namespace utils
}  // namespace tixtools
}  // namespace tix
