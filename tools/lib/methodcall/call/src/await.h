#ifndef TIX_TOOLS_METHODCALL_CALL_AWAIT_H
#define TIX_TOOLS_METHODCALL_CALL_AWAIT_H

#include "tix/tools/tix_daemon_answer.h"

namespace tix {
namespace tixmethodcall {
namespace call {

using tixtools::common::AskEveryDaemon;
using tixtools::common::LinesIn;
using tixtools::common::LoadAllDataTypes;
using tixtools::common::QueryTypeDefinitions;

}  // namespace call
}  // namespace tixmethodcall
}  // namespace tix

#endif
