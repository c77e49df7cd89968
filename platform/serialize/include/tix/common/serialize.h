#ifndef TIX_COMMON_SERIALIZE_H
#define TIX_COMMON_SERIALIZE_H

// Everything of the serializers in one include.

#include "tix/common/serialize/config_checker.h"
#include "tix/common/serialize/result.h"
#include "tix/common/serialize/serialize_config.h"
#include "tix/common/serialize/serializer.h"
#include "tix/common/serialize/shape_shifter.h"
#include "tix/common/serialize/shm_list_writer.h"
#include "tix/common/serialize/shm_serializer.h"
#include "tix/common/serialize/signal_serializer.h"
#include "tix/common/serialize/someip_serializer.h"

#endif
