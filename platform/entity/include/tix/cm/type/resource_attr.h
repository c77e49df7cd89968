#ifndef TIX_CM_TYPE_RESOURCE_ATTR_H
#define TIX_CM_TYPE_RESOURCE_ATTR_H

// ResourceAttr (built from one FileOwner) lives with the tix.json readers.
#include "tix/cm/type/file_owner.h"

#endif
