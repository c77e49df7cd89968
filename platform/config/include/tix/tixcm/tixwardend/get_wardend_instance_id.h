#ifndef TIX_TIXCM_TIXWARDEND_GET_WARDEND_INSTANCE_ID_H
#define TIX_TIXCM_TIXWARDEND_GET_WARDEND_INSTANCE_ID_H

#include <string>

namespace tix {
namespace tixcm {
namespace tixwardend {

class GetWardendInstanceId {
  public:
    // The daemon's instance id, "wardend"."instanceId" of tix.json, read
    // afresh at every call; empty when the file is not valid or has none.
    static std::string GetInstanceId();
};

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
