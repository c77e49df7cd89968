/*
 * Gives the field tool's commands one small class to call without exposing the class behind it.
 * TixField holds a shared pointer to a forward-declared implementation, so its users need not
 * include that header. Init has to succeed before the queries and the export can reach a daemon.
 * Results come back through the reference parameters, and the return value is the status code,
 * with 0 for success.
 */
#ifndef TIX_TOOLS_FIELD_TIX_FIELD_H
#define TIX_TOOLS_FIELD_TIX_FIELD_H

#include <cstdint>
#include <memory>
#include <vector>

#include "ara/core/string.h"
#include "tix/common_filter.h"
#include "tix/tools/event/show_return_value.h"
#include "tix/tools/field/tix_field_info.h"

namespace tix {
struct DataTypeReturnValue;
namespace tixfield {

class TixFieldImpl;

// Back-end of the field tool's list, info, show and export commands; every
// call is forwarded to one TixFieldImpl (codes there).
class TixField {
  public:
    using String = ara::core::String;

    TixField();

    std::int32_t Init();
    std::int32_t Query(const String& name, TixFieldInfo& out, const std::unique_ptr<CommonFilter>& filter);
    // The type of out picks the overload: a single TixFieldInfo asks for exactly one match, a
    // vector takes a list.
    std::int32_t Query(const String& name, std::vector<TixFieldInfo>& out,
                       const std::unique_ptr<CommonFilter>& filter);
    std::int32_t QueryAll(std::vector<TixFieldInfo>& out);
    std::int32_t QueryAllWithNamespace(const String& ns, std::vector<TixFieldInfo>& out);
    std::int32_t QueryFieldShowInfo(const String& name, ShowReturnValue& out,
                                    const std::unique_ptr<CommonFilter>& filter);
    std::int32_t QueryDataTypeInfo(const String& typeName, std::vector<DataTypeReturnValue>& out);
    std::int32_t Export(const String& fileName, const String& path);

  private:
    // Copies of a TixField share this object and so its connection state.
    std::shared_ptr<TixFieldImpl> impl_;
};

}  // namespace tixfield
}  // namespace tix

#endif
