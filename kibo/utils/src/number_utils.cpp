/*
 * Checks and converts numbers held in text. The StrTo methods run their conversion inside Convert,
 * which turns the exceptions of the standard library, and those thrown here for signs and range,
 * into a message and false. The output is assigned last, so it keeps its old value on failure.
 */
#include <cctype>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "kibo/utils/utils.h"

namespace kibo {

namespace {

// stoul and stoull skip white space and then take a sign; unsigned values refuse it.
bool HasSign(const std::string& text) {
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        return c == '-' || c == '+';
    }
    return false;
}

// Other exception types pass through to the caller.
template <typename Fn>
bool Convert(Fn convert) {
    try {
        convert();
        return true;
    } catch (const std::out_of_range&) {
        std::cerr << "[Utils] Out of range" << std::endl;
    } catch (const std::invalid_argument&) {
        std::cerr << "[Utils] Invalid argument" << std::endl;
    }
    return false;
}

}  // namespace

// Line breaks are accepted along with digits, so "12\n" passes.
bool Utils::IsDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789\n\r") == std::string::npos;
}

bool Utils::IsNumber(const std::string& text) {
    // Without a dot both searches give npos and are equal; with two dots they differ.
    if (text.find('.') != text.rfind('.')) {
        return false;
    }
    return !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
}

// stod stops at the first character it cannot use, so "1.5ms" gives 1.5 and no error.
bool Utils::StrToDouble(const std::string& text, double& out) {
    return Convert([&] { out = std::stod(text); });
}

bool Utils::StrToUint(const std::string& text, std::uint32_t& out) {
    return Convert([&] {
        // Without this test stoull would accept "-1" and wrap it to a huge value.
        if (HasSign(text)) {
            throw std::out_of_range("sign");
        }
        unsigned long long v = std::stoull(text, nullptr, 10);
        // The wider type lets 4294967296 arrive intact and be refused here rather than be cut to
        // 0.
        if (v > std::numeric_limits<std::uint32_t>::max()) {
            throw std::out_of_range("32 bits");
        }
        out = static_cast<std::uint32_t>(v);
    });
}

bool Utils::StrToUint64(const std::string& text, std::uint64_t& out) {
    return Convert([&] {
        if (HasSign(text)) {
            throw std::out_of_range("sign");
        }
        out = std::stoull(text, nullptr, 10);
    });
}

// Fixed notation keeps trailing zeros: 1.5 with precision 2 gives "1.50".
void Utils::FloatToString(std::string& out, int precision, float value) {
    std::ostringstream os;
    os << std::fixed << std::setprecision(precision) << value;
    out = os.str();
}

}  // namespace kibo
