#include "tix/tools/field/tix_field_info.h"

namespace tix {
namespace tixfield {

TixFieldInfo::TixFieldInfo() : impl_(std::make_shared<TixFieldInfoImpl>()) {}

TixFieldInfo::String TixFieldInfo::GetFieldName() const {
    if (impl_->instanceShortName_.empty()) {
        return impl_->fieldType_;
    }
    return impl_->fieldType_ + "[" + impl_->instanceShortName_ + "]";
}

void TixFieldInfo::SetFieldName(const String& name) {
    const auto open = name.find('[');
    const auto close = name.rfind(']');
    if (open == String::npos || close == String::npos) {
        impl_->fieldType_ = name;
        impl_->instanceShortName_.clear();
        return;
    }
    impl_->fieldType_ = name.substr(0, open);
    // A "]" before the "[" leaves the whole rest as the instance short name.
    impl_->instanceShortName_ =
        close > open ? name.substr(open + 1, close - open - 1) : name.substr(open + 1);
}

}  // namespace tixfield
}  // namespace tix
