#ifndef TIX_CM_TYPE_SERVICE_ROLE_H
#define TIX_CM_TYPE_SERVICE_ROLE_H

#include "tix/cm/type/driver_type.h"

#endif
