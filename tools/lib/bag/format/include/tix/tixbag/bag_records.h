#ifndef TIX_TIXBAG_BAG_RECORDS_H
#define TIX_TIXBAG_BAG_RECORDS_H

// The registration records the bag code stores. The daemon's record header is
// used when it is there; until then a subset with the same names stands in.
#if __has_include("tix/wardend/records.h")
#include "tix/wardend/records.h"
#else
#include "tix/tixbag/detail/records_subset.h"
#endif

#endif
