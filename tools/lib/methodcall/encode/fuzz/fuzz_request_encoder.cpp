// Random type definitions and input values through the request encoders: the text
// entry (command line) and the JSON entry (input file), for the DDS layout, the
// plain SOME/IP layout and the SOME/IP serialization-node tree.
#include <cstdlib>

#include "fuzz_input.h"
#include "tix/tools/methodcall/tix_serializer.h"
#include "tix/tools/methodcall/tix_someip_serializer.h"

namespace {

using tix::tixmethodcall::BitBuffer;
using tix::tixmethodcall::TixSerializer;
using tix::tixmethodcall::TixSomeipSerializer;
namespace w = tix::wardend;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tix::fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tix::fuzz::Input in(data, size);
    const auto types = tix::fuzz::MakeTypes(in);
    const std::uint8_t flags = in.Byte();
    const auto node = tix::fuzz::MakeTree(in, 0);
    const std::vector<std::uint8_t> rest = in.Rest();
    const std::string text(rest.begin(), rest.end());

    const TixSerializer::DataTypeJsonMap defs(types.begin(), types.end());
    const auto driver = (flags & 1) ? w::DriverType::SOMEIP : w::DriverType::DDS;
    const auto serialization = static_cast<w::SerializationType>((flags >> 1) & 3);
    const auto policy = static_cast<w::StructSerializationPolicy>((flags >> 3) & 1);
    TixSerializer::SerializeNodeConfig config;
    config.serializationNode = node;
    config.isValid = (flags & 0x20) != 0;
    config.isParentLastNode = (flags & 0x40) != 0;
    const bool fromJson = (flags & 0x80) != 0;

    std::unique_ptr<TixSerializer> encoder;
    TixSomeipSerializer* tree = nullptr;
    if ((flags & 0x10) != 0) {
        auto someip = std::make_unique<TixSomeipSerializer>(driver, serialization, policy, defs);
        tree = someip.get();
        encoder = std::move(someip);
    } else {
        encoder = std::make_unique<TixSerializer>(driver, serialization, policy, defs);
    }
    encoder->serializeRetCallback_ = [](tix::tixmethodcall::SerializeRetCode) {};
    BitBuffer buffer;
    bool ok = false;
    if (fromJson) {
        ara::vandu::common::jsonParser::Document document;
        if (!document.ParseStringToDocument(text)) {
            return 0;
        }
        ok = encoder->SerializeDocument(document, "T0", buffer, config);
    } else {
        ok = encoder->Serialize(text, "T0", buffer, config);
    }
    // What the callers copy out: never more than the buffer holds.
    if (ok && buffer.length > buffer.data.size()) {
        std::abort();
    }
    // A TLV member's tag, as the method call puts it before the value.
    if (ok && tree != nullptr) {
        std::vector<BitBuffer> tags;
        (void)tree->InsertTagBuffer("T0", config.serializationNode, buffer.length, tags);
    }
    return 0;
}
