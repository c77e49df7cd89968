#ifndef TIX_COM_INIT_H
#define TIX_COM_INIT_H

#include <string>
#include <utility>

#include "tix/cm/type/iam_control_type.h"

namespace tix {
namespace com {

// How the communication node of this process is set up.
class InitOption {
  public:
    InitOption(std::string nodeName, std::string nodeNamespace)
        : nodeName_(std::move(nodeName)), nodeNamespace_(std::move(nodeNamespace)) {}

    void SetAccessControl(tix::cm::type::IamControlType mode) { accessControl_ = mode; }
    void SetSecurityContext(std::string context) { securityContext_ = std::move(context); }

    const std::string& GetNodeName() const { return nodeName_; }
    const std::string& GetNodeNamespace() const { return nodeNamespace_; }
    tix::cm::type::IamControlType GetAccessControl() const { return accessControl_; }
    const std::string& GetSecurityContext() const { return securityContext_; }

  private:
    std::string nodeName_;
    std::string nodeNamespace_;
    tix::cm::type::IamControlType accessControl_{tix::cm::type::IamControlType::NONE};
    std::string securityContext_;
};

// Initialises the node of this process once: false when it is already
// initialised, when the local runtime directory cannot be used, or when a
// test made initialisation fail.
bool Init(const InitOption& option);
bool IsInitialized();
// Ends every entity still alive in this process (no callback after it
// returns) and marks the node uninitialised. Idempotent.
void Shutdown();

// The option the node was initialised with (meaningful while initialised).
InitOption GetInitOption();

}  // namespace com
}  // namespace tix

#endif
