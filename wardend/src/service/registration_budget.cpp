/*
 * Keeps a running total of the encoded size of what each client handle has registered and refuses
 * a registration that would push it past the limit. Admit lets Measure reduce a record to a key
 * and a size, then looks the key up under the handle, while KeepOnly drops handles that are gone.
 * Both change the map and the total under one mutex, so the total stays the sum of the stored
 * sizes.
 */
#include "service/registration_budget.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "tix/common/serialize.h"

namespace tix {
namespace wardend {

namespace {

std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 14695981039346656037ULL;
    for (std::uint8_t b : bytes) {
        h = (h ^ b) * 1099511628211ULL;
    }
    return h;
}

// Keeps a record as registered but online; true where it was a withdrawal.
// online(record) is the record's online flag.
template <typename Record, typename Online>
bool KeepOnline(const Record& from, Record& to, Online online) {
    to = from;
    // Read before the flag is overwritten; afterwards a withdrawal would look like a registration.
    const bool withdrawn = !online(to);
    online(to) = true;
    return withdrawn;
}

constexpr auto kOwnFlag = [](auto& record) -> bool& { return record.isOnline; };

}  // namespace

bool RegistrationBudget::Measure(const AppRegisterInfo& info, Key& key, std::size_t& size, bool& withdrawn) {
    // Only what identifies the registration: the kind, the side and its record,
    // taken as registered (a withdrawal names the same record offline).
    AppRegisterInfo kept;
    kept.isPub = info.isPub;
    kept.infoType = info.infoType;
    switch (info.infoType) {
        case AppRegisterInfoType::EVENT:
            withdrawn = KeepOnline(info.eventRegisterInfo, kept.eventRegisterInfo, kOwnFlag);
            break;
        case AppRegisterInfoType::METHOD:
            withdrawn = KeepOnline(info.methodRegisterInfo, kept.methodRegisterInfo, kOwnFlag);
            break;
        case AppRegisterInfoType::FIELD:
            withdrawn = KeepOnline(info.fieldRegisterInfo, kept.fieldRegisterInfo, kOwnFlag);
            break;
        case AppRegisterInfoType::NODE:
            withdrawn = KeepOnline(info.nodeRegisterInfo, kept.nodeRegisterInfo,
                                   [](auto& record) -> bool& { return record.nodePidInfo.isOnline; });
            break;
        default:
            return false;
    }
    const std::vector<std::uint8_t> bytes = common::ShmSerialize(kept);
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Two different hashes of the same bytes stand in for the record, so its bytes need not be
    // kept.
    key = Key(std::hash<std::string_view>{}(view), Fnv1a(bytes));
    size = bytes.size();
    return true;
}

bool RegistrationBudget::Admit(const AppRegisterInfo& info, const std::string& handle) {
    Key key;
    std::size_t size = 0;
    bool withdrawn = false;
    if (!Measure(info, key, size, withdrawn)) {
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto& entries = byHandle_[handle];
    auto it = entries.find(key);
    // Handled before the limit check, so a withdrawal is accepted even when the budget is full.
    if (withdrawn) {
        if (it != entries.end()) {
            used_ -= it->second;
            entries.erase(it);
        }
        if (entries.empty()) {
            byHandle_.erase(handle);
        }
        return true;
    }
    if (it != entries.end()) {
        return true;
    }
    // Compares with the room left, so no sum can overflow, and min keeps the subtraction from
    // wrapping. With limit 100 and 90 used, size 10 fits and 15 is refused.
    if (size > limit_ - std::min(used_, limit_)) {
        // The lookup above created an entry for a new handle; a refusal must not leave it behind.
        if (entries.empty()) {
            byHandle_.erase(handle);
        }
        return false;
    }
    entries.emplace(key, size);
    used_ += size;
    return true;
}

void RegistrationBudget::KeepOnly(const std::vector<std::string>& connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = byHandle_.begin(); it != byHandle_.end();) {
        if (std::find(connected.begin(), connected.end(), it->first) != connected.end()) {
            ++it;
            continue;
        }
        for (const auto& entry : it->second) {
            used_ -= entry.second;
        }
        it = byHandle_.erase(it);
    }
}

std::size_t RegistrationBudget::Used() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return used_;
}

}  // namespace wardend
}  // namespace tix
