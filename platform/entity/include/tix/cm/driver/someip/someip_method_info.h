/*
 * Stores the id, address, version numbers and reliability flag of one SOME/IP method. Values are
 * kept as given, without checks, and no accessor takes a lock itself.
 */
#ifndef TIX_CM_DRIVER_SOMEIP_SOMEIP_METHOD_INFO_H
#define TIX_CM_DRIVER_SOMEIP_SOMEIP_METHOD_INFO_H

#include <cstdint>
#include <string>
#include <utility>

#include "tix/cm/type/method_info.h"

namespace tix {
namespace cm {
namespace driver {
namespace someip {

// A SOME/IP method. The address text is guarded by GetMutex().
class SomeipMethodInfo : public tix::cm::type::MethodInfo {
  public:
    ~SomeipMethodInfo() override;

    std::uint16_t GetMethodId() const { return methodId_; }
    void SetMethodId(std::uint16_t id) { methodId_ = id; }
    const std::string& GetAddress() const { return address_; }
    // Lock GetMutex() before calling. A reader has to keep it locked while using the reference
    // from GetAddress, or copy the text first.
    void SetAddress(std::string addr) { address_ = std::move(addr); }
    std::uint8_t GetMajorVersion() const { return majorVersion_; }
    void SetMajorVersion(std::uint8_t v) { majorVersion_ = v; }
    std::uint32_t GetMinorVersion() const { return minorVersion_; }
    void SetMinorVersion(std::uint32_t v) { minorVersion_ = v; }
    bool GetReliable() const { return reliable_; }
    // A single flag for the method; it starts as false, so reliable use has to be requested
    // explicitly.
    void SetReliable(bool v) { reliable_ = v; }

  private:
    std::uint16_t methodId_{0U};
    std::string address_;
    std::uint8_t majorVersion_{0U};
    std::uint32_t minorVersion_{0U};
    bool reliable_{false};
};

}  // namespace someip
}  // namespace driver
}  // namespace cm
}  // namespace tix

#endif
