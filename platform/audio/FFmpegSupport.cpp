#include "platform/audio/FFmpegSupport.hpp"

#include <algorithm>

namespace platform::ffmpeg {

AudioCommonFormat commonFormatOf(AVSampleFormat format) {
    switch (ffmpegLibraries().av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16: return AudioCommonFormat::pcmFormatInt16;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S64: return AudioCommonFormat::pcmFormatInt32;
        case AV_SAMPLE_FMT_DBL: return AudioCommonFormat::pcmFormatFloat64;
        default: return AudioCommonFormat::pcmFormatFloat32;
    }
}

int openLocalInput(AVFormatContext** format, const std::string& path) {
    AVDictionary* options = nullptr;
    ffmpegLibraries().av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int r = ffmpegLibraries().avformat_open_input(format, localFileURL(path).c_str(), nullptr, &options);
    ffmpegLibraries().av_dict_free(&options);
    return r;
}

namespace {

template <typename T, typename Convert>
void appendSamples(const AVFrame& frame, std::vector<std::vector<float>>& out, Convert convert) {
    const int channels = frame.ch_layout.nb_channels;
    const int n = frame.nb_samples;
    const bool planar = ffmpegLibraries().av_sample_fmt_is_planar(AVSampleFormat(frame.format)) != 0;
    const int used = std::min<int>(channels, int(out.size()));
    for (int c = 0; c < used; ++c) {
        auto& dst = out[std::size_t(c)];
        const std::size_t base = dst.size();
        dst.resize(base + std::size_t(n));
        if (planar) {
            const T* src = reinterpret_cast<const T*>(frame.extended_data[c]);
            for (int i = 0; i < n; ++i) dst[base + std::size_t(i)] = convert(src[i]);
        } else {
            const T* src = reinterpret_cast<const T*>(frame.extended_data[0]);
            for (int i = 0; i < n; ++i) dst[base + std::size_t(i)] = convert(src[std::size_t(i) * channels + c]);
        }
    }
    // A frame with fewer channels than the stream leaves the others silent.
    for (std::size_t c = std::size_t(used); c < out.size(); ++c) out[c].resize(out[c].size() + std::size_t(n), 0.0f);
}

}  // namespace

void appendAsFloat(const AVFrame& frame, std::vector<std::vector<float>>& channels) {
    switch (ffmpegLibraries().av_get_packed_sample_fmt(AVSampleFormat(frame.format))) {
        case AV_SAMPLE_FMT_U8:
            appendSamples<std::uint8_t>(frame, channels, [](std::uint8_t v) { return (float(v) - 128.0f) / 128.0f; });
            break;
        case AV_SAMPLE_FMT_S16:
            appendSamples<std::int16_t>(frame, channels, [](std::int16_t v) { return float(v) / 32768.0f; });
            break;
        case AV_SAMPLE_FMT_S32:
            appendSamples<std::int32_t>(frame, channels,
                                        [](std::int32_t v) { return float(double(v) / 2147483648.0); });
            break;
        case AV_SAMPLE_FMT_S64:
            appendSamples<std::int64_t>(frame, channels,
                                        [](std::int64_t v) { return float(double(v) / 9223372036854775808.0); });
            break;
        case AV_SAMPLE_FMT_DBL:
            appendSamples<double>(frame, channels, [](double v) { return float(v); });
            break;
        default:
            appendSamples<float>(frame, channels, [](float v) { return v; });
            break;
    }
}

}  // namespace platform::ffmpeg
