/*
 * Gives each new field info its own state, which copies then share, so a setter on one shows in
 * the others, and maps "a[b]" to type "a", short name "b".
 */
#include "tix/tools/field/tix_field_info.h"

#include <utility>

#include "tix/tools/inspect_util.h"

namespace tix {
namespace tixfield {

TixFieldInfo::TixFieldInfo() : impl_(std::make_shared<TixFieldInfoImpl>()) {}

TixFieldInfo::String TixFieldInfo::GetFieldName() const {
    return inspect::JoinBracketed(impl_->fieldType_, impl_->instanceShortName_);
}

void TixFieldInfo::SetFieldName(const String& name) {
    auto parts = inspect::SplitBracketed(name);
    impl_->fieldType_ = std::move(parts.first);
    impl_->instanceShortName_ = std::move(parts.second);
}

}  // namespace tixfield
}  // namespace tix
