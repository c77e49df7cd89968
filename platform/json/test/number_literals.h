#ifndef TIX_PLATFORM_JSON_TEST_NUMBER_LITERALS_H
#define TIX_PLATFORM_JSON_TEST_NUMBER_LITERALS_H

// JSON number literals that are not integers of 64 bits, each with its exact
// value: the correctly rounded double, -0.0 kept, 0 for a value below the
// smallest double, kRefused beyond the largest. The values were computed
// once, outside this program (Python's float(literal), written as float.hex),
// so that neither the reader nor the C library checks itself. Used by the
// document test and the fuzz target.
//
// Zeros with any exponent, a significand of hundreds of digits with an
// exponent that brings it back into range, values at the ends of the range
// and at halfway points, and literals that once crashed the reader or were
// refused although their value is a double.

#include <limits>
#include <string>
#include <vector>

namespace tix {
namespace jsontest {

constexpr double kRefused = std::numeric_limits<double>::infinity();

struct NumberLiteral {
    std::string text;
    double value;  // kRefused: beyond the doubles
};

// A 330-digit integer: 1.098...e329.
inline std::string Digits330() {
    std::string digits = "1098";
    while (digits.size() < 330) {
        digits += "1234567890";
    }
    digits.resize(330);
    return digits;
}

inline std::vector<NumberLiteral> NumberLiterals() {
    return {
        {"0e309", 0x0.0p+0},
        {"0e400", 0x0.0p+0},
        {"-0e999", -0x0.0p+0},
        {"0E+99999999999999999999", 0x0.0p+0},
        {"0.0e100", 0x0.0p+0},
        {"-0.0e300", -0x0.0p+0},
        {"0e38", 0x0.0p+0},
        {"0e-23", 0x0.0p+0},
        {"0." + std::string(42, '0') + "e-400", 0x0.0p+0},
        {"1" + std::string(400, '0') + "e-400", 0x1.0000000000000p+0},
        {"-" + Digits330() + "e-22", -0x1.f468d5779266cp+1019},
        {Digits330() + "e-330", 0x1.c1ca971634f3bp-4},
        {"0." + std::string(400, '0') + "1e400", 0x1.999999999999ap-4},
        {"1" + std::string(400, '0'), kRefused},
        {"-" + Digits330(), kRefused},
        {"1e-400", 0x0.0p+0},
        {"-1e-400", -0x0.0p+0},
        {"1e-99999999999999999999", 0x0.0p+0},
        {"1e99999999999999999999", kRefused},
        {"1.0000000000000000001e-330", 0x0.0p+0},
        {"0.00000000000000000000000000000000000001e-290", 0x0.0p+0},
        {"1.8e308", kRefused},
        {"9.99999999999999999999e308", kRefused},
        {"1e309", kRefused},
        {"-1e309", kRefused},
        {"1e400", kRefused},
        {"1.7976931348623157e308", 0x1.fffffffffffffp+1023},
        {"1.7976931348623158e308", 0x1.fffffffffffffp+1023},
        {"1.7976931348623159e308", kRefused},
        {"1.797693134862315807e308", 0x1.fffffffffffffp+1023},
        {"2.2250738585072014e-308", 0x1.0000000000000p-1022},
        {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
        {"2.2250738585072012e-308", 0x1.0000000000000p-1022},
        {"4.9406564584124654e-324", 0x0.0000000000001p-1022},
        {"2.4703282292062328e-324", 0x0.0000000000001p-1022},
        {"2.4703282292062327e-324", 0x0.0p+0},
        {"0.1", 0x1.999999999999ap-4},
        {"0.30000000000000004", 0x1.3333333333334p-2},
        {"-2.5e-7", -0x1.0c6f7a0b5ed8dp-22},
        {"1e22", 0x1.0f0cf064dd592p+73},
        {"1e23", 0x1.52d02c7e14af6p+76},
        {"8.98846567431158e307", 0x1.0000000000000p+1023},
        {"9007199254740993.0", 0x1.0000000000000p+53},
        {"9007199254740993.000000000000000000001", 0x1.0000000000001p+53},
        {"1.00000000000000011102230246251565404236316680908203125", 0x1.0000000000000p+0},
        {"1.00000000000000011102230246251565404236316680908203126", 0x1.0000000000001p+0},
        {"1234567890123456789e-5", 0x1.674e79c5fe523p+43},
        {"123456789012345678901234567890e-20", 0x1.26580b487e6b7p+30},
        {"18446744073709551616", 0x1.0000000000000p+64},
        {"-9223372036854775809", -0x1.0000000000000p+63},
        {"1E2", 0x1.9000000000000p+6},
        {"-0.0", -0x0.0p+0},
        {"5.0", 0x1.4000000000000p+2},
    };
}

}  // namespace jsontest
}  // namespace tix

#endif
