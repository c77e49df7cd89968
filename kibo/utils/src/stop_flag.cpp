#include "kibo/utils/stop_flag.h"

namespace kibo {

StopFlag g_stopFlag{0};

}  // namespace kibo
