#ifndef WARDEND_DATATYPE_EVENT_SHOW_MANAGE_H
#define WARDEND_DATATYPE_EVENT_SHOW_MANAGE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ara/core/string.h"
#include "ara/vandu/common/jsonParser/document.h"
#include "tix/wardend/records.h"

namespace tix {
namespace wardend {

// The daemon's data-type definitions: JSON texts of the .msg files, loaded on
// demand and cached for the daemon's life, and the answers built from them.
class EventShowManage {
  public:
    // False when the path is refused; reason (when given) then says why, for
    // the daemon's standard error: the rule, and what broke it.
    static bool SetPath(const ara::core::String& path, std::string* reason = nullptr);
    static std::string GetJsonString(ara::core::String typeName);
    static std::string GetJsonStringFromFile(const std::string& relativePath);
    static void UpdateJsonStringList(const ara::core::String& typeName);
    static bool HasJsonString(const ara::core::String& typeName);
    // True for a type whose .msg file was not found by the last lookup, as
    // long as the directories it would lie in have not changed since.
    static bool IsKnownMissing(const ara::core::String& typeName);
    static void UpdateErrorType(const ErrorDomainInfo& errorDomain);

    static std::string GetJsonMember(const ara::core::String& key,
                                     const ara::vandu::common::jsonParser::Document& document);
    static std::pair<std::string, std::string> GetEventMessageTypeAndName(const ara::core::String& json);
    static std::string GetDataTypeJsonString(const ara::core::String& typeName,
                                             const std::map<ara::core::String, ara::core::String>& jsonMap);

    static std::vector<std::string> QueryDataTypeShortName(const QueryDataTypeIndex& index);
    static std::vector<std::string> QueryEventTypeCallback(const QueryDataTypeIndex& index);
    static MethodDatatypeInfo QueryMethodDataTypeShortName(const QueryDataTypeIndex& index);
    static MethodDatatypeInfo QueryMethodTypeCallback(const QueryDataTypeIndex& index);
    static std::string QueryDataTypeCallback(const ara::core::String& typeName);
    static std::map<ara::core::String, ara::core::String> QueryAllDataTypeCallback();
    static std::map<ara::core::String, std::vector<ara::core::String>> QueryDataTypeRefListCallback();

    // Longest chain of type references followed when resolving a definition.
    static constexpr std::size_t kMaxReferenceDepth = 64U;

    // Tests only: empties both caches and forgets the user directory.
    static void ResetForTest();
    static std::string UserMsgDirForTest();

  private:
    // The texts on the reference chain of typeName (what resolving it reads).
    static std::map<ara::core::String, ara::core::String> ChainOf(const ara::core::String& typeName);
};

}  // namespace wardend
}  // namespace tix

#endif
