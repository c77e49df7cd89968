#ifndef TIX_SHELL_TIX_SHELL_COMMON_H
#define TIX_SHELL_TIX_SHELL_COMMON_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ara/core/string.h"

namespace tix {

struct DataTypeReturnValue;

// Value checks and the type-tree printer shared by every tool front-end.
// Each check prints its own error line(s).
class TixShellCommon {
  public:
    using String = ara::core::String;

    // One complex type to print.
    struct PrintStructHelperInfo {
        String typeName;
        String category;
        String memberName;
        bool printHeader{false};
        bool isOptional{false};
    };

    // Where the printer gets the element list of a type (the type catalogue
    // by default); returns 0 when the type is known.
    using TypeFetcher = std::function<std::int32_t(const String&, std::vector<DataTypeReturnValue>&)>;

    static constexpr std::int32_t kNoOutputLevel = 2147483647;
    // Nesting the printer follows at most.
    static constexpr std::size_t kMaxTypeDepth = 64;

    static bool CheckCmdDdsNet(const String& value);
    static bool CheckEnvDdsNet(const String& value);
    static bool ExtractUuid(const String& value, String& out);
    static bool IsValidNumber(const String& value);
    static bool ExtractNetworkIP(const String& value, String& out);
    static bool ExtractDomainId(const String& value, std::uint16_t& out);
    static bool CheckNameFormat(const String& name, const String& label);

    static void PrintDataTypeDetail(const String& typeName, const String& category, const bool& isOptional);
    static void PrintComplexStruct(const PrintStructHelperInfo& request, std::int32_t level);
    static bool PrintSpace(std::int32_t level);
    static void PrintStruct(const std::vector<DataTypeReturnValue>& elements, std::int32_t level);
    static void PrintArray(const std::vector<DataTypeReturnValue>& elements, std::int32_t level);
    static void PrintVector(const std::vector<DataTypeReturnValue>& elements, std::int32_t level);
    static void PrintMap(const std::vector<DataTypeReturnValue>& elements, std::int32_t level);
    static void PrintEnum(const std::vector<DataTypeReturnValue>& elements, std::int32_t level);
    static void PrintVariant(const std::vector<DataTypeReturnValue>& elements, std::int32_t level);

    static bool IsCategory(const String& name);
    // Replaces the source of type definitions (tests); an empty one restores the catalogue.
    static void SetTypeFetcher(TypeFetcher fetcher);
};

// Letters, digits and * [ ] _ / only (the empty name passes): a SOME/IP
// network name.
bool CheckSomeipNetName(const ara::core::String& name);
// The name rule for an option value and for the value of
// TIXTOOLS_SOMEIP_NETWORK; false after the message, which shows the value
// with its non-printable bytes escaped.
bool CheckCmdSomeipNet(const ara::core::String& value);
bool CheckEnvSomeipNet(const ara::core::String& value);
// The network options. A value other than empty or the flag marker is
// checked and taken; otherwise the environment variable
// (TIXTOOLS_SOMEIP_NETWORK, TIXTOOLS_DDS_NETWORK) is, and unset leaves out
// untouched. False after the check's message.
bool ExtractSomeipNet(const ara::core::String& value, ara::core::String& out);
bool ExtractDdsNet(const ara::core::String& value, ara::core::String& out);

}  // namespace tix

#endif
