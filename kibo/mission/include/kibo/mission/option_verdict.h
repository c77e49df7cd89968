#ifndef KIBO_MISSION_OPTION_VERDICT_H
#define KIBO_MISSION_OPTION_VERDICT_H

#include <functional>
#include <iostream>
#include <string>

namespace kibo {

// The answer of a mission's option check, worked out once: the manager checks every
// section before anything is collected and the mission's own run asks again, which must
// neither read the section twice (the checks fill lists) nor print its lines again.
class OptionVerdict {
  public:
    bool Take(const std::function<bool()>& check) {
        if (!taken_) {
            verdict_ = check();
            taken_ = true;
        }
        return verdict_;
    }
    // The same; a refusal ends with the mission's summary line, tag + failure, on stderr.
    bool Take(const std::string& tag, const char* failure, const std::function<bool()>& check) {
        return Take([&] {
            if (check()) {
                return true;
            }
            std::cerr << tag << failure << std::endl;
            return false;
        });
    }

  private:
    bool taken_{false};
    bool verdict_{false};
};

}  // namespace kibo

#endif
