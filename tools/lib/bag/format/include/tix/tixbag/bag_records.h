#ifndef TIX_TIXBAG_BAG_RECORDS_H
#define TIX_TIXBAG_BAG_RECORDS_H

// The registration records the bag files carry.
#include "tix/wardend/records.h"

#endif
