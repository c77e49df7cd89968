#ifndef PELM_COM_E2EXF_E2EXF_CONFIG_H
#define PELM_COM_E2EXF_E2EXF_CONFIG_H

#include <array>
#include <cstdint>

namespace pelm {
namespace com {
namespace e2exf {

// Protection profile of the E2E transformer. Any byte value can be held;
// only the listed ones are profiles the converters know.
enum class E2EXf_Profile : std::uint8_t {
    PROFILE_4 = 4U,
    PROFILE_5 = 5U,
    PROFILE_6 = 6U,
    PROFILE_7 = 7U,
    PROFILE_11 = 11U,
    PROFILE_22 = 22U,
    PROFILE_41 = 41U,
    PROFILE_44 = 44U,
    PROFILE_NONE = 255U,
};

// How the data id enters the CRC.
enum class E2EXf_DataIDMode : std::uint8_t {
    BOTH = 0U,
    ALT = 1U,
    LOW = 2U,
    NIBBLE = 3U,
};

// Result of the receiver's check of one sample.
enum class ProfileCheckStatus : std::uint8_t {
    kOk = 0U,
    kRepeated = 1U,
    kWrongSequence = 2U,
    kError = 3U,
    kNotAvailable = 4U,
    kNoNewData = 5U,
    kCheckDisabled = 6U,
};

// E2E settings of one entity, as configured. Plain members: set what a
// test or a configuration needs, the rest keeps its default.
struct E2EXf_CMConfig {
    E2EXf_Profile profile{E2EXf_Profile::PROFILE_NONE};
    std::uint32_t dataId{0U};
    // Profile 22 carries sixteen one-byte data ids instead of dataId.
    std::array<std::uint8_t, 16U> dataIdList{};
    bool disableE2ECheck{false};
    bool enableCRCHardware{false};
    std::uint32_t minDataLength{0U};
    std::uint32_t maxDataLength{0U};
    std::uint16_t dataLength{0U};
    std::uint32_t maxDeltaCounter{0U};
    std::uint32_t offset{0U};
    E2EXf_DataIDMode dataIdMode{E2EXf_DataIDMode::NIBBLE};
};

}  // namespace e2exf
}  // namespace com
}  // namespace pelm

#endif
