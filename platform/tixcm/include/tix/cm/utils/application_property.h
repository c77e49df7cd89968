#ifndef TIX_CM_UTILS_APPLICATION_PROPERTY_H
#define TIX_CM_UTILS_APPLICATION_PROPERTY_H

#include <memory>
#include <string>

namespace tix {
namespace cm {
namespace utils {

// Facts about this process as the runtime knows them.
class ApplicationProperty {
  public:
    static std::shared_ptr<ApplicationProperty> GetInstance();
    // The application's name as it registers: its program name followed by
    // the host's node name in brackets, "app[host]".
    const std::string& GetAppName() const { return appName_; }
    void SetAppName(std::string name) { appName_ = std::move(name); }

    ApplicationProperty();

  private:
    std::string appName_;
};

}  // namespace utils
}  // namespace cm
}  // namespace tix

#endif
