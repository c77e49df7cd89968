#ifndef TIX_TIXTOOLS_UTILS_TIX_MSG_MANAGER_H
#define TIX_TIXTOOLS_UTILS_TIX_MSG_MANAGER_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ara/core/string.h"
#include "ara/vandu/common/jsonParser/document.h"
#include "ara/vandu/common/log/logging.h"

namespace tix {
namespace tixtools {
namespace utils {
namespace TixMsgManager {

// Finds the .msg file of a data type (user-set directory before the default
// one) and collects the names of every type a definition is built from.
// Stateless between calls; one instance serves any number of lookups.
class TixMsgManager {
  public:
    // Both directories are used as prefixes and should end in "/". An
    // absolute default directory is a fixed system path and is resolved
    // under the system root (tix::platform::SysPath).
    TixMsgManager(const ara::core::String& defaultDir, const ara::core::String& userDir);

    // Text of the type's .msg file; empty when none is found, the file is
    // empty, or the name is refused (control characters, a ".." component).
    std::string GetJsonString(std::string name) const;
    // The defined type first, then the types it refers to, depth first.
    std::vector<std::string> FindMessage(const std::string& text) const;
    void UpdateJsonStringList(const std::string& text, std::vector<std::string>& list) const;
    std::string GetJsonMember(const std::string& key,
                              const ara::vandu::common::jsonParser::Document& doc) const;

    std::vector<std::string> FindMessageForStruct(const ara::vandu::common::jsonParser::Document& doc) const;
    std::vector<std::string> FindMessageForVector(const ara::vandu::common::jsonParser::Document& doc) const;
    std::vector<std::string> FindMessageForArray(const ara::vandu::common::jsonParser::Document& doc) const;
    std::vector<std::string> FindMessageForMap(const ara::vandu::common::jsonParser::Document& doc) const;
    std::vector<std::string> FindMessageForEnumeration(
        const ara::vandu::common::jsonParser::Document& doc) const;
    std::vector<std::string> FindMessageForTypeReference(
        const ara::vandu::common::jsonParser::Document& doc) const;
    std::vector<std::string> FindMessageForBaseType(
        const ara::vandu::common::jsonParser::Document& doc) const;
    std::vector<std::string> FindMessageForVariant(const ara::vandu::common::jsonParser::Document& doc) const;

    // Deepest chain of references followed; deeper types are not descended.
    static constexpr std::size_t kMaxDepth = 64U;
    // A closure of more names, or a walk that looks up more types, is refused:
    // type sets that name one type many times cannot make it explode.
    static constexpr std::size_t kMaxClosureNames = 16384U;
    static constexpr std::size_t kMaxTypeLookups = 65536U;

    // True when a type name may be turned into a file name: no NUL or other
    // control character and no "." or ".." path component.
    static bool IsSafeTypeName(const std::string& name);
    // Type name with its first "/" kept and every later one replaced by "-".
    static std::string AdjustName(const std::string& name);

  private:
    // Types on the current path of the collection (cycle guard) and depth.
    struct Walk {
        std::set<std::string> onPath;
        std::size_t depth{0U};
        std::size_t lookups{0U};
        std::size_t cutoffs{0U};  // references stopped by depth or a cycle
        bool exceeded{false};
        std::map<std::string, std::string> texts;               // .msg texts read by this walk
        std::map<std::string, std::vector<std::string>> found;  // sub-lists independent of the path
    };
    std::vector<std::string> Closure(const std::string& text, Walk& walk) const;
    std::vector<std::string> Checked(std::vector<std::string> out, const Walk& walk) const;
    std::vector<std::string> Find(const std::string& text, Walk& walk) const;
    std::vector<std::string> Dispatch(const ara::vandu::common::jsonParser::Document& doc, Walk& walk) const;
    // The messages of doc where its type is `type`, else none.
    std::vector<std::string> FindMessageOfType(const ara::vandu::common::jsonParser::Document& doc,
                                               const char* type) const;
    std::vector<std::string> SubList(const std::string& typeName, Walk& walk) const;
    std::vector<std::string> Elements(const ara::vandu::common::jsonParser::Document& doc, Walk& walk,
                                      const char* failText) const;
    std::string ReadUnder(const std::string& dir, const std::string& adjusted, std::string& path) const;

    std::string defaultDir_;
    std::string userDir_;
    std::shared_ptr<ara::vandu::common::log::Log> logger_;
};

}  // namespace TixMsgManager
}  // namespace utils
}  // namespace tixtools
}  // namespace tix

#endif
