#include "platform/audio/ImageDecoder.hpp"

#include "platform/audio/FFmpegSupport.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>

namespace platform {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* format) const { ffmpegLibraries().avformat_close_input(&format); }
};
struct CodecFreer {
    void operator()(AVCodecContext* codec) const { ffmpegLibraries().avcodec_free_context(&codec); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { ffmpegLibraries().av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { ffmpegLibraries().av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext* scaler) const { ffmpegLibraries().sws_freeContext(scaler); }
};

// Demuxers that read one picture per file: the image-file reader and the
// per-codec image probes ("png_pipe", "jpeg_pipe", …).
bool isImageDemuxer(const AVInputFormat* input) {
    if (input == nullptr || input->name == nullptr) return false;
    const std::string_view name = input->name;
    return name == "image2" || name.ends_with("_pipe");
}

// Decodes the first frame of the only video stream.
std::unique_ptr<AVFrame, FrameFreer> firstPicture(const std::filesystem::path& path) {
    AVFormatContext* raw = nullptr;
    if (ffmpeg::openLocalInput(&raw, path.string()) < 0) return nullptr;
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (!isImageDemuxer(format->iformat)) return nullptr;
    if (ffmpegLibraries().avformat_find_stream_info(format.get(), nullptr) < 0) return nullptr;
    const int streamIndex = ffmpegLibraries().av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex < 0) return nullptr;
    const AVCodecParameters* parameters = format->streams[streamIndex]->codecpar;
    const AVCodec* decoder = ffmpegLibraries().avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) return nullptr;
    std::unique_ptr<AVCodecContext, CodecFreer> codec(ffmpegLibraries().avcodec_alloc_context3(decoder));
    if (!codec || ffmpegLibraries().avcodec_parameters_to_context(codec.get(), parameters) < 0) return nullptr;
    if (ffmpegLibraries().avcodec_open2(codec.get(), decoder, nullptr) < 0) return nullptr;

    std::unique_ptr<AVPacket, PacketFreer> packet(ffmpegLibraries().av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(ffmpegLibraries().av_frame_alloc());
    if (!packet || !frame) return nullptr;
    bool flushed = false;
    while (true) {
        const int received = ffmpegLibraries().avcodec_receive_frame(codec.get(), frame.get());
        if (received == 0) return frame;
        if (received != AVERROR(EAGAIN) || flushed) return nullptr;
        if (ffmpegLibraries().av_read_frame(format.get(), packet.get()) < 0) {
            ffmpegLibraries().avcodec_send_packet(codec.get(), nullptr);
            flushed = true;
            continue;
        }
        if (packet->stream_index == streamIndex &&
            ffmpegLibraries().avcodec_send_packet(codec.get(), packet.get()) < 0) {
            ffmpegLibraries().av_packet_unref(packet.get());
            return nullptr;
        }
        ffmpegLibraries().av_packet_unref(packet.get());
    }
}

// The EXIF orientation that the picture's decoder read (JPEG and WebP put
// the tag among the frame's metadata): 1 to 8, 1 when there is none.
int exifOrientationOf(const AVFrame& frame) {
    const AVDictionaryEntry* entry = ffmpegLibraries().av_dict_get(frame.metadata, "Orientation", nullptr, 0);
    if (entry == nullptr || entry->value == nullptr) return 1;
    std::string_view text = entry->value;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    int orientation = 1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), orientation);
    return error == std::errc() && end == text.data() + text.size() && orientation >= 1 && orientation <= 8
               ? orientation
               : 1;
}

// `stored` as it is meant to be seen under EXIF orientation `orientation`:
// 2 mirrored, 3 turned half round, 4 flipped, 5 transposed, 6 turned a
// quarter clockwise, 7 transversed, 8 turned a quarter anticlockwise.
DecodedImage uprightImage(const DecodedImage& stored, int orientation) {
    if (orientation == 1) return stored;
    const int w = stored.width;
    const int h = stored.height;
    const bool swapsSides = orientation >= 5;
    DecodedImage upright;
    upright.width = swapsSides ? h : w;
    upright.height = swapsSides ? w : h;
    upright.rgba.resize(stored.rgba.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int ux = x;
            int uy = y;
            switch (orientation) {
            case 2: ux = w - 1 - x; break;
            case 3: ux = w - 1 - x; uy = h - 1 - y; break;
            case 4: uy = h - 1 - y; break;
            case 5: ux = y; uy = x; break;
            case 6: ux = h - 1 - y; uy = x; break;
            case 7: ux = h - 1 - y; uy = w - 1 - x; break;
            default: ux = y; uy = w - 1 - x; break;  // 8
            }
            const std::size_t from = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
            const std::size_t to = (std::size_t(uy) * std::size_t(upright.width) + std::size_t(ux)) * 4;
            std::copy_n(stored.rgba.begin() + std::ptrdiff_t(from), 4, upright.rgba.begin() + std::ptrdiff_t(to));
        }
    }
    return upright;
}

}  // namespace

std::optional<DecodedImage> ImageDecoder::thumbnail(const std::filesystem::path& path, int maxPixelSize) {
    const auto frame = firstPicture(path);
    if (!frame || frame->width <= 0 || frame->height <= 0) return std::nullopt;

    const int limit = std::max(maxPixelSize, 1);
    const int longer = std::max(frame->width, frame->height);
    DecodedImage image;
    image.width = frame->width;
    image.height = frame->height;
    if (longer > limit) {
        const double scale = double(limit) / double(longer);
        image.width = std::max(1, int(std::lround(frame->width * scale)));
        image.height = std::max(1, int(std::lround(frame->height * scale)));
    }
    std::unique_ptr<SwsContext, ScalerFreer> scaler(
        ffmpegLibraries().sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), image.width,
                                         image.height, AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) return std::nullopt;
    image.rgba.resize(std::size_t(image.width) * std::size_t(image.height) * 4);
    std::uint8_t* destination[4] = {image.rgba.data(), nullptr, nullptr, nullptr};
    const int destinationStride[4] = {image.width * 4, 0, 0, 0};
    if (ffmpegLibraries().sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, destination,
                                    destinationStride) != image.height) {
        return std::nullopt;
    }
    return uprightImage(image, exifOrientationOf(*frame));
}

}  // namespace platform
