#ifndef KIBO_ANALYZERS_HAPPEN_TIME_SET_H
#define KIBO_ANALYZERS_HAPPEN_TIME_SET_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace kibo {

// The times of every source's samples: "'" and 20 digits (local calendar time down to
// the microsecond). Kept as fixed-size keys; sorted and made unique when read.
class HappenTimeSet {
  public:
    static constexpr std::size_t kLength = 21;
    using Key = std::array<char, kLength>;

    // False (nothing added) for a text that is not of the happen-time form.
    bool Insert(const std::string& happenTime);
    // In increasing order, each time once.
    const std::vector<Key>& Sorted();
    std::size_t Size();
    void Clear();

  private:
    std::vector<Key> keys_;
    std::size_t sortedPrefix_{0};
};

// "'" + 20 digits: the form of the table's first column.
bool IsHappenTime(const std::string& text);

}  // namespace kibo

#endif
