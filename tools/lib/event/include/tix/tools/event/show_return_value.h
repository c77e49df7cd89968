#ifndef TIX_TOOLS_EVENT_SHOW_RETURN_VALUE_H
#define TIX_TOOLS_EVENT_SHOW_RETURN_VALUE_H

#include "ara/core/string.h"

namespace tix {

// Top-level data type of an event or field: its "ShortName" and its kind.
// Both empty: no type was found.
struct ShowReturnValue {
    ara::core::String dataTypeName_;
    ara::core::String dataTypeKind_;
};

}  // namespace tix

#endif
