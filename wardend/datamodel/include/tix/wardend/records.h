#ifndef TIX_WARDEND_RECORDS_H
#define TIX_WARDEND_RECORDS_H

// All registration and query records of the daemon and its registry keys.

#include "tix/wardend/app_register_info.h"
#include "tix/wardend/common_records.h"
#include "tix/wardend/dds_field_index_map.h"
#include "tix/wardend/event_records.h"
#include "tix/wardend/field_records.h"
#include "tix/wardend/latency_records.h"
#include "tix/wardend/method_records.h"
#include "tix/wardend/query_records.h"
#include "tix/wardend/record_enumerate.h"
#include "tix/wardend/registry_keys.h"

#endif
