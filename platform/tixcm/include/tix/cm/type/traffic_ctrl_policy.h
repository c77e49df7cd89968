#ifndef TIX_CM_TYPE_TRAFFIC_CTRL_POLICY_H
#define TIX_CM_TYPE_TRAFFIC_CTRL_POLICY_H

#include <cstdint>

namespace tix {
namespace cm {
namespace type {

// Bounds the rate at which a method is served or an event is sent.
class TrafficCtrlPolicy {
  public:
    virtual ~TrafficCtrlPolicy() = default;
    // Window length in milliseconds and the calls (samples) allowed in it; 0 = unbounded.
    virtual std::uint32_t GetUnitMs() const = 0;
    virtual std::uint32_t GetLimit() const = 0;
};

// At most `limit` calls per `unit` milliseconds; calls over the limit are
// refused (the caller gets an error), samples over it are not sent.
class BasicPolicy : public TrafficCtrlPolicy {
  public:
    BasicPolicy(std::uint32_t unit, std::uint32_t limit) : unit_(unit), limit_(limit) {}
    std::uint32_t GetUnitMs() const override { return unit_; }
    std::uint32_t GetLimit() const override { return limit_; }

  private:
    std::uint32_t unit_;
    std::uint32_t limit_;
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
