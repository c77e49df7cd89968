#ifndef TIX_CM_TYPE_CLIENT_INFO_H
#define TIX_CM_TYPE_CLIENT_INFO_H

#include <sys/types.h>

#include <string>

namespace tix {
namespace cm {
namespace type {

// The caller of a method call. The name is unique per connection, derived from
// the peer's credentials, and the same text that client lists report.
class ClientInfo {
  public:
    ClientInfo() = default;
    ClientInfo(std::string name, pid_t pid, uid_t uid) : name_(std::move(name)), pid_(pid), uid_(uid) {}
    const std::string& GetClientName() const { return name_; }
    pid_t GetPid() const { return pid_; }
    uid_t GetUid() const { return uid_; }

  private:
    std::string name_;
    pid_t pid_{0};
    uid_t uid_{0};
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
