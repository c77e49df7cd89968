/*
 * Small value types for DDS writer and reader settings, copied whole into the event and method
 * configurations. Changing an object after handing it over therefore does not alter the
 * configuration.
 */
#ifndef TIX_COM_CONFIG_QOS_H
#define TIX_COM_CONFIG_QOS_H

#include <cstdint>
#include <string>
#include <utility>

namespace tix {
namespace com {
namespace dds {

// Settings of a DDS data writer.
class WriterQos {
  public:
    WriterQos() = default;
    // Explicit, so a bare number cannot pass as writer settings by accident. Huge pages stay off
    // and the multicast address empty.
    explicit WriterQos(std::uint8_t transportMode) : transportMode_(transportMode) {}
    void SetTransportMode(std::uint8_t mode) { transportMode_ = mode; }
    void SetHugePage(bool value) { hugePage_ = value; }
    void SetUdpMulticastAddr(std::string addr) { udpMulticastAddr_ = std::move(addr); }

    std::uint8_t GetTransportMode() const { return transportMode_; }
    bool GetHugePage() const { return hugePage_; }
    const std::string& GetUdpMulticastAddr() const { return udpMulticastAddr_; }

  private:
    std::uint8_t transportMode_{0U};
    bool hugePage_{false};
    std::string udpMulticastAddr_;
};

// Settings of a DDS data reader.
class ReaderQos {
  public:
    void SetUdpMulticastAddr(std::string addr) { udpMulticastAddr_ = std::move(addr); }
    const std::string& GetUdpMulticastAddr() const { return udpMulticastAddr_; }

  private:
    // Empty means that no address was set; the text is not parsed or checked here.
    std::string udpMulticastAddr_;
};

}  // namespace dds
}  // namespace com
}  // namespace tix

#endif
