#ifndef WARDEND_REGISTRY_NET_PROCESS_REF_H
#define WARDEND_REGISTRY_NET_PROCESS_REF_H

#include "tix/tixtools/utils/net_process.h"

namespace tix {
namespace wardend {
using NetProcessType = tix::tixtools::utils::NetProcess;
}  // namespace wardend
}  // namespace tix

#endif
