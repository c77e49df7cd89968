// Video encoder on libavcodec with libx264: NV12 in, H.264 out, tuned so that
// every picture's packet is ready as soon as the picture is sent.

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "internal.h"
#include "plexa/jov_venc.h"

namespace Plexa {

// Between calls a non-null codec marks an encoder that Init has opened. A picture then moves
// through two flags: SendFrame sets pending, GetStream trades pending for packetOut, and
// ReleaseStream clears packetOut.
struct JovVenc::Impl {
    std::int32_t channel{-1};
    std::uint32_t width{1920};
    std::uint32_t height{1080};
    std::uint32_t frameRate{30};
    std::int64_t bitRate{4000000};
    std::uint32_t gop{30};

    // Without this flag, closing an encoder whose claim was refused would release the channel of
    // the encoder that holds it.
    bool claimed{false};
    AVCodecContext* codec{nullptr};
    AVFrame* frame{nullptr};
    AVPacket* packet{nullptr};
    bool packetOut{false};  // a packet is handed out by GetStream
    bool pending{false};    // a picture was sent and its packet not fetched
    std::int64_t pts{0};
    std::uint64_t sequence{0};

    // Works on a half-built encoder too: the libav free functions accept a null object and set the
    // pointer back to null. Init relies on this for its failures, and the destructor calls it
    // whether or not Init ever ran.
    void Close() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (claimed) {
            internal::ReleaseVencChannel(channel);
            claimed = false;
        }
        packetOut = false;
        pending = false;
    }
};

JovVenc::JovVenc() : impl_(std::make_unique<Impl>()) {}

JovVenc::~JovVenc() {
    impl_->Close();
}

void JovVenc::SetChannel(std::int32_t channel) {
    impl_->channel = channel;
}

void JovVenc::SetResolution(std::uint32_t width, std::uint32_t height) {
    impl_->width = width;
    impl_->height = height;
}

std::int32_t JovVenc::Channel() const {
    return impl_->channel;
}

// Checks come first, then the channel claim, then the codec. Each failure after the claim goes
// through Close, so a failed Init leaves no channel held and can be tried again.
int JovVenc::Init() {
    Impl& d = *impl_;
    if (internal::InjectFault(internal::FaultOp::kVencInit)) {
        return kJovErrInjected;
    }
    if (d.codec != nullptr) {
        return kJovErrBusy;
    }
    // A byte size of 0 means that NV12 cannot hold these dimensions, for example 416x235 with its
    // odd height. The limit of 8192 applies to each side separately.
    if (JovImageBytes(d.width, d.height, kJovImageYuv420sp) == 0 || d.width > 8192 || d.height > 8192) {
        return kJovErrParam;
    }
    // The claim is made on behalf of a context, so a current one is needed before it.
    std::uint64_t context = internal::CurrentContext();
    if (context == 0) {
        return internal::MissingContextCode();
    }
    int ret = internal::ClaimVencChannel(d.channel, context);
    if (ret != kJovSuccess) {
        return ret;
    }
    d.claimed = true;
    // The libav log level is global to the process, so the first encoder sets it for all of them.
    static std::once_flag quiet;
    std::call_once(quiet,
                   [] { av_log_set_level(AV_LOG_ERROR); });  // the encoder's banners stay out of the log
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (encoder == nullptr) {
        d.Close();
        return kJovErrBackend;
    }
    d.codec = avcodec_alloc_context3(encoder);
    d.frame = av_frame_alloc();
    d.packet = av_packet_alloc();
    // One test serves all three allocations, because Close frees whichever of them succeeded.
    if (d.codec == nullptr || d.frame == nullptr || d.packet == nullptr) {
        d.Close();
        return kJovErrNoMemory;
    }
    d.codec->width = static_cast<int>(d.width);
    d.codec->height = static_cast<int>(d.height);
    d.codec->pix_fmt = AV_PIX_FMT_NV12;
    // One tick lasts one picture, so pts can simply count pictures: at 30 per second, pts 45 lies
    // at 1.5 seconds.
    d.codec->time_base = AVRational{1, static_cast<int>(d.frameRate)};
    d.codec->framerate = AVRational{static_cast<int>(d.frameRate), 1};
    d.codec->bit_rate = d.bitRate;
    d.codec->gop_size = static_cast<int>(d.gop);
    // A B-frame refers to a later picture, so its packet could not be ready when its own picture
    // is sent.
    d.codec->max_b_frames = 0;
    d.codec->thread_count = 1;  // one worker thread is one encoder
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    ret = avcodec_open2(d.codec, encoder, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on success
    // and on failure alike.
    av_dict_free(&options);
    if (ret < 0) {
        d.Close();
        return kJovErrBackend;
    }
    // Format and size must be set before av_frame_get_buffer, which works out the planes and line
    // sizes from them.
    d.frame->format = AV_PIX_FMT_NV12;
    d.frame->width = d.codec->width;
    d.frame->height = d.codec->height;
    if (av_frame_get_buffer(d.frame, 0) < 0) {
        d.Close();
        return kJovErrNoMemory;
    }
    return kJovSuccess;
}

int JovVenc::SendFrame(const ImageData& picture) {
    Impl& d = *impl_;
    if (internal::InjectFault(internal::FaultOp::kVencSend)) {
        return kJovErrInjected;
    }
    if (d.codec == nullptr) {
        return kJovErrNotInitialized;
    }
    if (picture.data == nullptr || picture.imageType != kJovImageYuv420sp || picture.width != d.width ||
        picture.height != d.height ||
        picture.dataSize != JovImageBytes(d.width, d.height, kJovImageYuv420sp)) {
        return kJovErrParam;
    }
    if (d.pending || d.packetOut) {
        return kJovErrBusy;  // the previous picture's packet is still to be fetched or released
    }
    // The encoder may still hold a reference to the buffers of the last picture; in that case this
    // call gives the frame new ones, so the copy below cannot alter a picture in use.
    if (av_frame_make_writable(d.frame) < 0) {
        return kJovErrNoMemory;
    }
    const std::uint8_t* luma = picture.data;
    // The input planes are packed without a gap: at 1920x1080 the chroma starts at byte 2073600.
    const std::uint8_t* chroma = picture.data + static_cast<std::size_t>(d.width) * d.height;
    // The frame's buffers come from av_frame_get_buffer: its line sizes are positive.
    const auto lumaStride = static_cast<std::size_t>(d.frame->linesize[0]);
    const auto chromaStride = static_cast<std::size_t>(d.frame->linesize[1]);
    // Frame rows may be padded to more than the width, so a single copy of the whole plane would
    // shift each row against the one before.
    for (std::uint32_t y = 0; y < d.height; ++y) {
        std::memcpy(d.frame->data[0] + static_cast<std::size_t>(y) * lumaStride, luma + y * d.width, d.width);
    }
    // NV12 has half as many chroma rows as luma rows, but each is a full width long because U and
    // V bytes alternate.
    for (std::uint32_t y = 0; y < d.height / 2; ++y) {
        std::memcpy(d.frame->data[1] + static_cast<std::size_t>(y) * chromaStride, chroma + y * d.width,
                    d.width);
    }
    d.frame->pts = d.pts++;
    if (avcodec_send_frame(d.codec, d.frame) < 0) {
        return kJovErrBackend;
    }
    d.pending = true;
    return kJovSuccess;
}

int JovVenc::GetStream(JovVencStream& stream) {
    Impl& d = *impl_;
    if (internal::InjectFault(internal::FaultOp::kVencGet)) {
        return kJovErrInjected;
    }
    if (d.codec == nullptr) {
        return kJovErrNotInitialized;
    }
    if (d.packetOut) {
        return kJovErrBusy;
    }
    if (!d.pending) {
        return kJovErrNoData;
    }
    int ret = avcodec_receive_packet(d.codec, d.packet);
    if (ret == AVERROR(EAGAIN)) {
        // pending stays set, so a later call can ask for the same packet again.
        return kJovErrNoData;
    }
    if (ret < 0) {
        return kJovErrBackend;
    }
    d.pending = false;
    d.packetOut = true;
    // The caller gets a pointer into the packet, not a copy; it is valid until ReleaseStream or
    // the end of the encoder.
    stream.data = d.packet->data;
    stream.size = static_cast<std::uint32_t>(d.packet->size);
    stream.keyFrame = (d.packet->flags & AV_PKT_FLAG_KEY) != 0 ? 1 : 0;
    stream.pts = d.packet->pts;
    stream.sequence = d.sequence++;
    return kJovSuccess;
}

int JovVenc::ReleaseStream(JovVencStream& stream) {
    Impl& d = *impl_;
    if (d.codec == nullptr) {
        return kJovErrNotInitialized;
    }
    // The data pointer identifies the stream, so only the one lent by the last GetStream is
    // accepted, and a second release is refused.
    if (!d.packetOut || stream.data != d.packet->data) {
        return kJovErrParam;
    }
    // Drops the encoded bytes but keeps the packet object for the next GetStream.
    av_packet_unref(d.packet);
    d.packetOut = false;
    stream.data = nullptr;
    stream.size = 0;
    return kJovSuccess;
}

}  // namespace Plexa
