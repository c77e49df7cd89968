#include "kibo/analyzers/happen_time_set.h"

#include <algorithm>
#include <cstring>

namespace kibo {
namespace {

bool AllDigits(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool HappenTimeSet::Insert(const std::string& happenTime) {
    if (!IsHappenTime(happenTime)) {
        return false;
    }
    Key key;
    std::memcpy(key.data(), happenTime.data(), kLength);
    keys_.push_back(key);
    // Keep repeated times from piling up: fold the unsorted tail in once it is large.
    if (keys_.size() - sortedPrefix_ >= std::max<std::size_t>(sortedPrefix_, 1 << 16)) {
        Sorted();
    }
    return true;
}

const std::vector<HappenTimeSet::Key>& HappenTimeSet::Sorted() {
    if (sortedPrefix_ != keys_.size()) {
        const auto middle = keys_.begin() + static_cast<std::ptrdiff_t>(sortedPrefix_);
        // Sources mostly add their times in increasing order: then sorting and merging are
        // a check each.
        if (!std::is_sorted(middle, keys_.end())) {
            std::sort(middle, keys_.end());
        }
        if (middle != keys_.begin() && *middle < *(middle - 1)) {
            std::inplace_merge(keys_.begin(), middle, keys_.end());
        }
        keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
        sortedPrefix_ = keys_.size();
    }
    return keys_;
}

std::size_t HappenTimeSet::Size() {
    return Sorted().size();
}

void HappenTimeSet::Clear() {
    keys_.clear();
    keys_.shrink_to_fit();
    sortedPrefix_ = 0;
}

bool IsHappenTime(const std::string& text) {
    return text.size() == HappenTimeSet::kLength && text[0] == '\'' && AllDigits(text.data() + 1, 20);
}

}  // namespace kibo
