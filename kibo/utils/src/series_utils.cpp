/*
 * Computes the maximum, minimum and mean of a series, finds its peaks and troughs, and orders
 * named values. FindPeaks and FindTroughs share one scan, FindExtremes, and differ only in the
 * comparison and the threshold test they give it.
 */
#include <algorithm>
#include <numeric>

#include "kibo/utils/utils.h"

namespace kibo {

void Utils::CalcMaxMinAvg(const std::vector<double>& series, double& max, double& min, double& avg) {
    // An empty series gives zeros, which also avoids a division by zero.
    if (series.empty()) {
        max = min = avg = 0.0;
        return;
    }
    auto mm = std::minmax_element(series.begin(), series.end());
    min = *mm.first;
    max = *mm.second;
    avg = std::accumulate(series.begin(), series.end(), 0.0) / static_cast<double>(series.size());
}

void Utils::CalcAverage(const std::vector<double>& series, double& avg) {
    avg = series.empty()
              ? 0.0
              : std::accumulate(series.begin(), series.end(), 0.0) / static_cast<double>(series.size());
}

namespace {

// A plateau opens where the series moves towards the extreme (rising for peaks,
// falling for troughs) and closes where it moves away; its middle index is
// reported when it passes the test.
template <typename Toward, typename Passes>
void FindExtremes(const std::vector<double>& s, std::vector<std::uint32_t>& out, Toward toward,
                  Passes passes) {
    if (s.size() < 2) {
        return;
    }
    // Set once the series has moved towards the extreme. A plateau at the very start is not
    // reported because nothing opened it, nor is one at the very end because nothing closes it.
    bool open = false;
    std::size_t start = 0;
    for (std::size_t k = 0; k + 1 < s.size(); ++k) {
        if (toward(s[k + 1], s[k])) {
            start = k + 1;
            open = true;
        } else if (toward(s[k], s[k + 1]) && open) {
            // In 1 3 3 3 1 the plateau opens at index 1 and closes at k = 3, so index 2 is tested.
            std::size_t middle = (start + k) / 2;
            if (passes(s[middle])) {
                out.push_back(static_cast<std::uint32_t>(middle));
            }
            open = false;
        }
    }
}

}  // namespace

// With reference 10 and factor 1.5 a peak must lie above 15; 15 itself does not count.
void Utils::FindPeaks(const std::vector<double>& series, double reference, std::vector<std::uint32_t>& out,
                      double factor) {
    FindExtremes(
        series, out, [](double a, double b) { return a > b; },
        [&](double v) { return v > reference * factor; });
}

void Utils::FindTroughs(const std::vector<double>& series, double reference, std::vector<std::uint32_t>& out,
                        double factor) {
    FindExtremes(
        series, out, [](double a, double b) { return a < b; },
        [&](double v) { return v < reference * factor; });
}

bool Utils::CompareByValueDesc(const std::pair<std::string, double>& a,
                               const std::pair<std::string, double>& b) {
    if (a.second > b.second) {
        return true;
    }
    if (b.second > a.second) {
        return false;
    }
    // Equal values are ordered by name, so the sorted order does not depend on the input order.
    return a.first < b.first;
}

}  // namespace kibo
