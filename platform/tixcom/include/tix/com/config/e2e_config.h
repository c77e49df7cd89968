/*
 * Describes how one entity's data is protected end to end. The constructor chosen decides the
 * profile and the form of the data id: a single number or a list of sixteen bytes. Setters adjust
 * the remaining values, and ToTransformerConfig turns the result into the form the transformer
 * takes. Values are stored unchecked, so set them before converting.
 */
#ifndef TIX_COM_CONFIG_E2E_CONFIG_H
#define TIX_COM_CONFIG_E2E_CONFIG_H

#include <array>
#include <cstdint>
#include <memory>

#include "pelm/com/e2exf/e2exf_config.h"

namespace tix {
namespace com {
namespace config {

// Each enumerator's value equals its profile number, so a cast to the underlying type gives the
// number directly: PROFILE_44 becomes 44. Keep this when adding one.
enum class E2EProfile : std::uint8_t {
    PROFILE_4 = 4U,
    PROFILE_5 = 5U,
    PROFILE_6 = 6U,
    PROFILE_7 = 7U,
    PROFILE_11 = 11U,
    PROFILE_22 = 22U,
    PROFILE_41 = 41U,
    PROFILE_44 = 44U,
};

// E2E protection of one entity.
class E2EConfig {
  public:
    // Leaves the id list all zero. The profile is not compared with the form of id, so passing
    // PROFILE_22 here also gives an empty list of zeros.
    E2EConfig(E2EProfile profile, std::uint32_t dataId) : profile_(profile), dataId_(dataId) {}
    // Profile 22: sixteen one-byte data ids.
    explicit E2EConfig(const std::array<std::uint8_t, 16U>& dataIdList)
        : profile_(E2EProfile::PROFILE_22), dataIdList_(dataIdList) {}

    // The flag is inverted: true turns the check off, and the initial false leaves it on.
    void DisableE2ECheck(bool disable) { disableCheck_ = disable; }
    void EnableCRCHardware(bool enable) { crcHardware_ = enable; }
    void SetMinDataLength(std::uint32_t v) { minDataLength_ = v; }
    void SetMaxDataLength(std::uint32_t v) { maxDataLength_ = v; }
    void SetDataLength(std::uint16_t v) { dataLength_ = v; }
    void SetMaxDeltaCounter(std::uint32_t v) { maxDeltaCounter_ = v; }
    void SetDataIDMode(std::uint8_t mode) { dataIdMode_ = mode; }
    void SetE2EOffset(std::uint32_t offset) { offset_ = offset; }

    E2EProfile GetProfile() const { return profile_; }
    // Stays 0 when the object was built from an id list; read the list instead.
    std::uint32_t GetDataId() const { return dataId_; }
    const std::array<std::uint8_t, 16U>& GetDataIdList() const { return dataIdList_; }
    bool IsE2ECheckDisabled() const { return disableCheck_; }
    bool IsCRCHardwareEnabled() const { return crcHardware_; }
    std::uint32_t GetMinDataLength() const { return minDataLength_; }
    std::uint32_t GetMaxDataLength() const { return maxDataLength_; }
    std::uint16_t GetDataLength() const { return dataLength_; }
    std::uint32_t GetMaxDeltaCounter() const { return maxDeltaCounter_; }
    std::uint8_t GetDataIDMode() const { return dataIdMode_; }
    std::uint32_t GetE2EOffset() const { return offset_; }

    // The transformer's form of this configuration, as entity descriptions carry it.
    std::shared_ptr<pelm::com::e2exf::E2EXf_CMConfig> ToTransformerConfig() const;

  private:
    // Has no initial value, so every new constructor must set it.
    E2EProfile profile_;
    std::uint32_t dataId_{0U};
    std::array<std::uint8_t, 16U> dataIdList_{};
    bool disableCheck_{false};
    bool crcHardware_{false};
    std::uint32_t minDataLength_{0U};
    std::uint32_t maxDataLength_{0U};
    std::uint16_t dataLength_{0U};
    std::uint32_t maxDeltaCounter_{0U};
    // Unlike the other numbers here, this starts at 3 rather than 0, so an untouched configuration
    // reports mode 3.
    std::uint8_t dataIdMode_{3U};
    std::uint32_t offset_{0U};
};

}  // namespace config
}  // namespace com
}  // namespace tix

#endif
