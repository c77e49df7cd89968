#ifndef TIX_TOOLS_DATATYPE_TIX_S2S_DESERIALIZER_H
#define TIX_TOOLS_DATATYPE_TIX_S2S_DESERIALIZER_H

#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/wardend/records.h"

namespace tix {

// Decoder of signal-based PDUs: every value, array and vector leaf of the data type takes
// the next signal of the PDU layout and is cut out of the payload by bit position.
class TixS2SDeserializer : public TixDeserializer {
  public:
    // Extraction of one signal as T (a primitive, or the signal's whole bytes for a byte vector).
    template <typename T>
    class Deserializer {
      public:
        Deserializer(const std::uint8_t* payload, std::uint64_t size, const wardend::PduConfigInfo& pdu,
                     std::uint64_t signalPos)
            : payload_(payload), size_(size), pdu_(pdu), signalPos_(signalPos) {}
        // False when the signal cannot be taken (the reason is logged).
        bool GetValueHelper(T& value) const;

      private:
        const std::uint8_t* payload_;
        std::uint64_t size_;
        const wardend::PduConfigInfo& pdu_;
        std::uint64_t signalPos_;
    };

    TixS2SDeserializer(const wardend::PduConfigInfo& pduConfig, const QueryFunction& queryFunction,
                       DeserializeType deserializeType, FormatType formatType);
    ~TixS2SDeserializer() override;

    std::string Deserialize(const std::string& elementName, const std::string& dataTypeName,
                            std::vector<std::uint8_t>&& payload,
                            const std::vector<OutMbufData>& bufferChains) override;
    // Also the first signal of the PDU again.
    void StartPayload() override;

  protected:
    bool DeserializeValue(Message& msg, std::stringstream& stream) override;
    bool DeserializeArray(Message& msg, std::stringstream& stream) override;
    bool DeserializeVectorSOMEIP(Message& msg, std::stringstream& stream) override;
    bool DeserializePduArrayContext(Message& msg, std::stringstream& stream);
    bool DeserializePduVectorContext(Message& msg, std::stringstream& stream);
    template <typename T>
    bool ReadFromBitStream(Message& msg, T& value) const;

  private:
    bool PrintSignalBytes(Message& msg, std::stringstream& stream, const char* kind);
    void NextSignal();

    using S2SHandler = bool (TixS2SDeserializer::*)(Message&, std::stringstream&);
    static const std::map<std::string, S2SHandler>& S2SValueHandlers();
    template <typename T, typename Out>
    bool S2SValue(Message& msg, std::stringstream& stream);

    const std::map<std::string, S2SHandler>& deserializeS2SValueHandlerMap_;
    wardend::PduConfigInfo pduConfig_;
    std::uint64_t signalPos{0};
    std::uint64_t pduSize{0};
};

}  // namespace tix

#endif
