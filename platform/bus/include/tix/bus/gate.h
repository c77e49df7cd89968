#ifndef TIX_BUS_GATE_H
#define TIX_BUS_GATE_H

#include <condition_variable>
#include <mutex>

namespace tix {
namespace bus {

// Quiescence of callbacks: callbacks Enter/Leave; CloseAndWait waits for the
// running ones except those of the calling thread (a callback may close its
// own gate). A closed gate admits nothing until it is opened again; closing
// it again waits again.
class Gate {
  public:
    bool Enter();
    void Leave();
    void CloseAndWait();
    void Open();
    bool IsOpen() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_{true};
    int active_{0};
};

class GateGuard {
  public:
    explicit GateGuard(Gate& g) : gate_(g), entered_(g.Enter()) {}
    ~GateGuard() {
        if (entered_) {
            gate_.Leave();
        }
    }
    GateGuard(const GateGuard&) = delete;
    GateGuard& operator=(const GateGuard&) = delete;
    explicit operator bool() const { return entered_; }

  private:
    Gate& gate_;
    bool entered_;
};

}  // namespace bus
}  // namespace tix

#endif
