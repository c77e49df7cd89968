/*
 * Forwards each TixField call unchanged to its TixFieldImpl and returns that object's status code
 * as it is. Nothing is checked, cached or translated on the way, so a change in behaviour belongs
 * in the implementation.
 */
#include "tix/tools/field/tix_field.h"

#include "tix/tools/field/tix_field_impl.h"

namespace tix {
namespace tixfield {

// Including the implementation header here is what makes its full type available to make_shared.
// The object exists from construction on, so the forwarders need no null check.
TixField::TixField() : impl_(std::make_shared<TixFieldImpl>()) {}

std::int32_t TixField::Init() {
    return impl_->Init();
}

// The filter is handed on by reference, so the caller keeps ownership of it.
std::int32_t TixField::Query(const String& name, TixFieldInfo& out,
                             const std::unique_ptr<CommonFilter>& filter) {
    return impl_->Query(name, out, filter);
}

std::int32_t TixField::Query(const String& name, std::vector<TixFieldInfo>& out,
                             const std::unique_ptr<CommonFilter>& filter) {
    return impl_->Query(name, out, filter);
}

std::int32_t TixField::QueryAll(std::vector<TixFieldInfo>& out) {
    return impl_->QueryAll(out);
}

std::int32_t TixField::QueryAllWithNamespace(const String& ns, std::vector<TixFieldInfo>& out) {
    return impl_->QueryAllWithNamespace(ns, out);
}

std::int32_t TixField::QueryFieldShowInfo(const String& name, ShowReturnValue& out,
                                          const std::unique_ptr<CommonFilter>& filter) {
    return impl_->QueryFieldShowInfo(name, out, filter);
}

std::int32_t TixField::QueryDataTypeInfo(const String& typeName, std::vector<DataTypeReturnValue>& out) {
    return impl_->QueryDataTypeInfo(typeName, out);
}

std::int32_t TixField::Export(const String& fileName, const String& path) {
    return impl_->Export(fileName, path);
}

}  // namespace tixfield
}  // namespace tix
