#ifndef TIX_TOOLS_TIX_COMMON_CONFIG_H
#define TIX_TOOLS_TIX_COMMON_CONFIG_H

// The runtime configuration classes and types TixCommon hands on.
#include "tix/com/com_types.h"
#include "tix/com/config/dds_config.h"
#include "tix/com/config/e2e_config.h"
#include "tix/com/config/someip_config.h"

#endif
