#ifndef ARA_CORE_PROMISE_H
#define ARA_CORE_PROMISE_H

#include "ara/core/future.h"

#endif
