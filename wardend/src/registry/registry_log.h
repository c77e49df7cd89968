#ifndef WARDEND_REGISTRY_REGISTRY_LOG_H
#define WARDEND_REGISTRY_REGISTRY_LOG_H

// Registries and the data-type service log through the daemon's facade.
#include "logging/wrdn_log.h"

#endif
