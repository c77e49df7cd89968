#ifndef PLEXA_JOV_VENC_H
#define PLEXA_JOV_VENC_H

// Video encoder of the framework: H.264 from NV12 pictures, one picture in,
// its packet out (no frame delay).

#include <cstdint>
#include <memory>

#include "plexa/jov_base.h"

namespace Plexa {

// One encoded picture, valid until ReleaseStream.
struct JovVencStream {
    const std::uint8_t* data;
    std::uint32_t size;
    std::uint32_t keyFrame;
    std::int64_t pts;
    std::uint64_t sequence;
};

class JovVenc {
  public:
    JovVenc();
    ~JovVenc();
    JovVenc(const JovVenc&) = delete;
    JovVenc& operator=(const JovVenc&) = delete;

    // Settings, taken by Init. Defaults: no channel, 1920x1080, 30 fps,
    // 4 Mbit/s, a key frame every 30 pictures.
    void SetChannel(std::int32_t channel);
    void SetResolution(std::uint32_t width, std::uint32_t height);
    std::int32_t Channel() const;

    // Takes the encoder channel in the current context and opens the encoder.
    int Init();
    // A kJovImageYuv420sp picture of the configured size.
    int SendFrame(const ImageData& frame);
    // The packet of the last picture sent.
    int GetStream(JovVencStream& stream);
    int ReleaseStream(JovVencStream& stream);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Plexa

#endif
