#ifndef WARDEND_SERVICE_REGISTRATION_BUDGET_H
#define WARDEND_SERVICE_REGISTRATION_BUDGET_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tix/wardend/app_register_info.h"

namespace tix {
namespace wardend {

// What all live applications together may have registered. The "ALL"
// answers gather their registrations, so this keeps every answer well below
// the runtime's frame limit however many registrations arrive.
constexpr std::size_t kMaxRegisteredBytes = 24u * 1024u * 1024u;

// Registrations counted by their encoded size, per client handle. The same
// registration sent again counts once; a withdrawal gives its bytes back, and
// so does a handle that is no longer connected (its records are no longer
// answered).
class RegistrationBudget {
  public:
    explicit RegistrationBudget(std::size_t limit = kMaxRegisteredBytes) : limit_(limit) {}

    // False (nothing counted) when the registration would go over the limit.
    // Latency and listener results are not kept in the registry: always true.
    bool Admit(const AppRegisterInfo& info, const std::string& handle);
    // Forgets every handle not in `connected`.
    void KeepOnly(const std::vector<std::string>& connected);
    std::size_t Used() const;
    std::size_t Limit() const { return limit_; }

  private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    // Key and size of what the registration keeps; false when it keeps nothing.
    static bool Measure(const AppRegisterInfo& info, Key& key, std::size_t& size, bool& withdrawn);

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::map<std::string, std::map<Key, std::size_t>> byHandle_;
    std::size_t used_{0};
};

}  // namespace wardend
}  // namespace tix

#endif
