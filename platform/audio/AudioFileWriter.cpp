#include "platform/audio/AudioFileWriter.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <cmath>
#include <vector>

#include "platform/audio/FFmpegSupport.hpp"

namespace platform {

struct AudioFileWriter::Impl {
    std::filesystem::path path;
    AudioWriterSettings settings;
    AVFormatContext* output = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    bool closed = false;
    int frameSize = 4096;
    std::int64_t written = 0;  // frames accepted
    std::int64_t encoded = 0;  // frames sent to the encoder
    std::vector<std::vector<float>> fifo;
    std::size_t fifoOffset = 0;
    int exclusiveDescriptor = -1;  // the file made by an exclusive create, until the muxer opened it
    std::string openPath;          // what the muxer opens when it is not `path`

    [[nodiscard]] std::size_t fifoFrames() const { return fifo.empty() ? 0 : fifo[0].size() - fifoOffset; }
    void compact() {
        for (auto& c : fifo) c.erase(c.begin(), c.begin() + std::ptrdiff_t(fifoOffset));
        fifoOffset = 0;
    }
    void encodeWhole() {
        while (fifoFrames() >= std::size_t(frameSize)) encode(frameSize);
        compact();
    }

    // Nothing to free (and the libraries may have failed to load) unless open got that far.
    ~Impl() {
        if (exclusiveDescriptor >= 0) ::close(exclusiveDescriptor);
        if (frame) ffmpegLibraries().av_frame_free(&frame);
        if (packet) ffmpegLibraries().av_packet_free(&packet);
        if (encoder) ffmpegLibraries().avcodec_free_context(&encoder);
        if (output) {
            if (output->pb) ffmpegLibraries().avio_closep(&output->pb);
            ffmpegLibraries().avformat_free_context(output);
        }
    }

    [[noreturn]] void fail(AudioFileError::Kind kind, const std::string& detail) const {
        throw AudioFileError(kind, path.string(), detail);
    }
    void check(int r) const {
        if (r < 0) fail(AudioFileError::Kind::writeFailed, ffmpeg::errorText(r));
    }

    void open();
    void encode(int frames);
    void drainPackets();
    void finish();
};

void AudioFileWriter::Impl::open() {
    const auto& s = settings;
    if (!std::isfinite(s.sampleRate) || s.sampleRate < 1 || s.sampleRate > 768000 ||
        s.sampleRate != std::floor(s.sampleRate) || s.channelCount == 0 || s.channelCount > 8) {
        fail(AudioFileError::Kind::invalidArgument, "unsupported sample rate or channel count");
    }
    const int rate = int(s.sampleRate);
    const char* muxer = s.fileType == AudioFileType::wav ? "wav" : "ipod";
    int r = ffmpegLibraries().avformat_alloc_output_context2(&output, nullptr, muxer, path.c_str());
    if (r < 0 || !output) {
        output = nullptr;
        fail(AudioFileError::Kind::writeFailed, ffmpeg::errorText(r));
    }
    AVCodecID codecId = AV_CODEC_ID_AAC;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_FLTP;
    if (s.fileType == AudioFileType::wav) {
        switch (s.wavSampleFormat) {
            case AudioCommonFormat::pcmFormatInt16: codecId = AV_CODEC_ID_PCM_S16LE; sampleFormat = AV_SAMPLE_FMT_S16; break;
            case AudioCommonFormat::pcmFormatInt32: codecId = AV_CODEC_ID_PCM_S32LE; sampleFormat = AV_SAMPLE_FMT_S32; break;
            case AudioCommonFormat::pcmFormatFloat32: codecId = AV_CODEC_ID_PCM_F32LE; sampleFormat = AV_SAMPLE_FMT_FLT; break;
            case AudioCommonFormat::pcmFormatFloat64: codecId = AV_CODEC_ID_PCM_F64LE; sampleFormat = AV_SAMPLE_FMT_DBL; break;
        }
    }
    const AVCodec* codec = ffmpegLibraries().avcodec_find_encoder(codecId);
    if (!codec) fail(AudioFileError::Kind::unsupportedFormat, "no encoder for the file type");
    encoder = ffmpegLibraries().avcodec_alloc_context3(codec);
    if (!encoder) fail(AudioFileError::Kind::writeFailed, "out of memory");
    encoder->sample_fmt = sampleFormat;
    encoder->sample_rate = rate;
    ffmpegLibraries().av_channel_layout_default(&encoder->ch_layout, int(s.channelCount));
    encoder->time_base = AVRational{1, rate};
    if (s.fileType == AudioFileType::m4a) {
        encoder->bit_rate = s.aacBitRate > 0 ? s.aacBitRate : 64000 * std::int64_t(s.channelCount);
    }
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = ffmpegLibraries().avcodec_open2(encoder, codec, nullptr);
    if (r < 0) fail(AudioFileError::Kind::unsupportedFormat, ffmpeg::errorText(r));
    if (encoder->frame_size > 0) frameSize = encoder->frame_size;

    stream = ffmpegLibraries().avformat_new_stream(output, nullptr);
    if (!stream) fail(AudioFileError::Kind::writeFailed, "out of memory");
    check(ffmpegLibraries().avcodec_parameters_from_context(stream->codecpar, encoder));
    stream->time_base = AVRational{1, rate};

    r = ffmpegLibraries().avio_open(&output->pb, ffmpeg::localFileURL(openPath.empty() ? path.string() : openPath).c_str(),
                                    AVIO_FLAG_WRITE);
    if (exclusiveDescriptor >= 0) {
        ::close(exclusiveDescriptor);
        exclusiveDescriptor = -1;
    }
    if (r < 0) fail(AudioFileError::Kind::openFailed, ffmpeg::errorText(r));
    // The movie time scale is the sample rate too: the edit list's duration is
    // written in it, and a coarser scale would round the stored length.
    AVDictionary* options = nullptr;
    if (s.fileType == AudioFileType::m4a) ffmpegLibraries().av_dict_set_int(&options, "movie_timescale", rate, 0);
    r = ffmpegLibraries().avformat_write_header(output, &options);
    ffmpegLibraries().av_dict_free(&options);
    check(r);
    headerWritten = true;

    frame = ffmpegLibraries().av_frame_alloc();
    packet = ffmpegLibraries().av_packet_alloc();
    if (!frame || !packet) fail(AudioFileError::Kind::writeFailed, "out of memory");
    fifo.assign(s.channelCount, {});
}

void AudioFileWriter::Impl::drainPackets() {
    for (;;) {
        int r = ffmpegLibraries().avcodec_receive_packet(encoder, packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        check(r);
        ffmpegLibraries().av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        r = ffmpegLibraries().av_interleaved_write_frame(output, packet);
        ffmpegLibraries().av_packet_unref(packet);
        check(r);
    }
}

void AudioFileWriter::Impl::encode(int frames) {
    ffmpegLibraries().av_frame_unref(frame);
    frame->nb_samples = frames;
    frame->format = encoder->sample_fmt;
    frame->sample_rate = encoder->sample_rate;
    check(ffmpegLibraries().av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout));
    check(ffmpegLibraries().av_frame_get_buffer(frame, 0));
    const int channels = int(settings.channelCount);
    for (int c = 0; c < channels; ++c) {
        const float* src = fifo[std::size_t(c)].data() + fifoOffset;
        switch (encoder->sample_fmt) {
            case AV_SAMPLE_FMT_FLTP: std::copy(src, src + frames, reinterpret_cast<float*>(frame->extended_data[c])); break;
            case AV_SAMPLE_FMT_FLT: {
                auto* dst = reinterpret_cast<float*>(frame->data[0]);
                for (int i = 0; i < frames; ++i) dst[i * channels + c] = src[i];
                break;
            }
            case AV_SAMPLE_FMT_DBL: {
                auto* dst = reinterpret_cast<double*>(frame->data[0]);
                for (int i = 0; i < frames; ++i) dst[i * channels + c] = src[i];
                break;
            }
            case AV_SAMPLE_FMT_S16: {
                auto* dst = reinterpret_cast<std::int16_t*>(frame->data[0]);
                for (int i = 0; i < frames; ++i) {
                    dst[i * channels + c] = std::int16_t(std::lrint(std::clamp(double(src[i]) * 32768.0, -32768.0, 32767.0)));
                }
                break;
            }
            case AV_SAMPLE_FMT_S32: {
                auto* dst = reinterpret_cast<std::int32_t*>(frame->data[0]);
                for (int i = 0; i < frames; ++i) {
                    dst[i * channels + c] = std::int32_t(
                        std::llrint(std::clamp(double(src[i]) * 2147483648.0, -2147483648.0, 2147483647.0)));
                }
                break;
            }
            default: fail(AudioFileError::Kind::unsupportedFormat, "unexpected encoder sample format");
        }
    }
    fifoOffset += std::size_t(frames);
    frame->pts = encoded;
    encoded += frames;
    check(ffmpegLibraries().avcodec_send_frame(encoder, frame));
    drainPackets();
}

void AudioFileWriter::Impl::finish() {
    if (closed) return;
    closed = true;
    const int rest = int(fifoFrames());
    if (rest > 0) encode(rest);
    check(ffmpegLibraries().avcodec_send_frame(encoder, nullptr));
    drainPackets();
    check(ffmpegLibraries().av_write_trailer(output));
    check(ffmpegLibraries().avio_closep(&output->pb));
}

AudioFileWriter::AudioFileWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AudioFileWriter::~AudioFileWriter() {
    if (impl_ && !impl_->closed) {
        try {
            impl_->finish();
        } catch (...) {
        }
    }
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const std::filesystem::path& path,
                                                         const AudioWriterSettings& settings, AudioFileCreation creation) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    if (creation == AudioFileCreation::exclusive) {
        // The new file is made here; the muxer then opens that very file
        // through its descriptor, whatever the path names by then.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw AudioFileError(AudioFileError::Kind::openFailed, path.string(), std::strerror(errno));
        }
        impl->exclusiveDescriptor = fd;
        impl->openPath = "/proc/self/fd/" + std::to_string(fd);
    }
    impl->settings = settings;
    impl->open();
    return std::unique_ptr<AudioFileWriter>(new AudioFileWriter(std::move(impl)));
}

void AudioFileWriter::write(const PcmBuffer& buffer) {
    Impl& s = *impl_;
    if (s.closed) s.fail(AudioFileError::Kind::invalidArgument, "the file is closed");
    if (buffer.format().sampleRate != s.settings.sampleRate || buffer.format().channelCount != s.settings.channelCount) {
        s.fail(AudioFileError::Kind::invalidArgument, "the buffer's rate or channel count differs from the file's");
    }
    const std::uint32_t n = buffer.frameLength();
    for (std::uint32_t c = 0; c < s.settings.channelCount; ++c) {
        auto& dst = s.fifo[c];
        const std::size_t base = dst.size();
        dst.resize(base + n);
        for (std::uint32_t i = 0; i < n; ++i) dst[base + i] = buffer.sampleAsFloat(c, i);
    }
    s.written += n;
    s.encodeWhole();
}

void AudioFileWriter::write(const float* interleavedSamples, std::size_t frames) {
    Impl& s = *impl_;
    if (s.closed) s.fail(AudioFileError::Kind::invalidArgument, "the file is closed");
    const std::uint32_t ch = s.settings.channelCount;
    for (std::uint32_t c = 0; c < ch; ++c) {
        auto& dst = s.fifo[c];
        const std::size_t base = dst.size();
        dst.resize(base + frames);
        for (std::size_t i = 0; i < frames; ++i) dst[base + i] = interleavedSamples[i * ch + c];
    }
    s.written += std::int64_t(frames);
    s.encodeWhole();
}

void AudioFileWriter::close() { impl_->finish(); }

std::int64_t AudioFileWriter::framesWritten() const { return impl_->written; }
const AudioWriterSettings& AudioFileWriter::settings() const { return impl_->settings; }

}  // namespace platform
