#include "platform/audio/AudioFile.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include "platform/audio/FFmpegSupport.hpp"

namespace platform {

struct AudioFile::Impl {
    std::filesystem::path path;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    bool draining = false;
    bool finished = false;

    AudioFormat fileFormat;
    AudioFormat processingFormat;
    std::int64_t length = 0;
    std::int64_t position = 0;
    // Reads stop at the stored length (the container hides priming and padding there).
    bool capAtLength = false;

    // Decoded frames not yet handed out, one array per channel, from `pendingOffset`.
    std::vector<std::vector<float>> pending;
    std::size_t pendingOffset = 0;

    // Nothing to free (and the libraries may have failed to load) unless open got that far.
    ~Impl() {
        if (frame) ffmpegLibraries().av_frame_free(&frame);
        if (packet) ffmpegLibraries().av_packet_free(&packet);
        if (decoder) ffmpegLibraries().avcodec_free_context(&decoder);
        if (format) ffmpegLibraries().avformat_close_input(&format);
    }

    [[nodiscard]] std::size_t pendingFrames() const {
        return pending.empty() ? 0 : pending[0].size() - pendingOffset;
    }

    [[noreturn]] void fail(AudioFileError::Kind kind, const std::string& detail) const {
        throw AudioFileError(kind, path.string(), detail);
    }

    void open(bool needLength);
    [[nodiscard]] std::optional<std::int64_t> countFramesFromPackets() const;
    [[nodiscard]] std::int64_t countFramesByDecoding() const;
    // Decodes the next frame into `pending`; false at the end of the audio.
    bool decodeMore();
    void compact();
    // Starts decoding again from the first frame; the length stays as counted.
    void rewind();
};

void AudioFile::Impl::open(bool needLength) {
    int r = ffmpeg::openLocalInput(&format, path.string());
    if (r < 0) {
        format = nullptr;
        fail(AudioFileError::Kind::openFailed, ffmpeg::errorText(r));
    }
    r = ffmpegLibraries().avformat_find_stream_info(format, nullptr);
    if (r < 0) fail(AudioFileError::Kind::openFailed, ffmpeg::errorText(r));
    const AVCodec* codec = nullptr;
    streamIndex = ffmpegLibraries().av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec) fail(AudioFileError::Kind::unsupportedFormat, "no decodable audio track");
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (int(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
    }
    AVStream* stream = format->streams[streamIndex];
    decoder = ffmpegLibraries().avcodec_alloc_context3(codec);
    if (!decoder) fail(AudioFileError::Kind::openFailed, "out of memory");
    r = ffmpegLibraries().avcodec_parameters_to_context(decoder, stream->codecpar);
    if (r < 0) fail(AudioFileError::Kind::unsupportedFormat, ffmpeg::errorText(r));
    decoder->pkt_timebase = stream->time_base;
    r = ffmpegLibraries().avcodec_open2(decoder, codec, nullptr);
    if (r < 0) fail(AudioFileError::Kind::unsupportedFormat, ffmpeg::errorText(r));

    const int rate = stream->codecpar->sample_rate;
    const int channels = stream->codecpar->ch_layout.nb_channels;
    const auto storedFormat = AVSampleFormat(stream->codecpar->format);
    auto fileFmt = AudioFormat::make(ffmpeg::commonFormatOf(storedFormat), rate, std::uint32_t(std::max(channels, 0)),
                                     ffmpegLibraries().av_sample_fmt_is_planar(storedFormat) == 0);
    auto processing = AudioFormat::standard(rate, std::uint32_t(std::max(channels, 0)));
    if (!fileFmt || !processing) fail(AudioFileError::Kind::unsupportedFormat, "invalid sample rate or channel count");
    fileFormat = *fileFmt;
    processingFormat = *processing;
    pending.assign(processingFormat.channelCount, {});
    packet = ffmpegLibraries().av_packet_alloc();
    frame = ffmpegLibraries().av_frame_alloc();
    if (!packet || !frame) fail(AudioFileError::Kind::openFailed, "out of memory");

    if (!needLength) {
        length = INT64_MAX;
        return;
    }
    // The stored length where the container states it exactly: PCM, FLAC's
    // sample count, an MP4 track timed in samples (its edit list leaves out
    // the encoder's priming and padding). Elsewhere the duration may be an
    // estimate or include the codec's delay, so the frames are counted and
    // reads simply end where the decoder ends.
    const AVCodecID codecId = stream->codecpar->codec_id;
    const std::string container = format->iformat && format->iformat->name ? format->iformat->name : "";
    const bool sampleTimed = stream->time_base.num == 1 && stream->time_base.den == rate;
    const bool storedExact = ffmpegLibraries().av_get_exact_bits_per_sample(codecId) > 0 ||
                             codecId == AV_CODEC_ID_FLAC ||
                             (container.find("mov") != std::string::npos && sampleTimed);
    const bool estimated = format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    if (storedExact && !estimated && stream->duration != AV_NOPTS_VALUE && stream->duration >= 0) {
        length = ffmpegLibraries().av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
        capAtLength = true;
    } else if (container == "mp3") {
        // MP3 packets state their length and the gapless trim: no need to decode.
        length = countFramesFromPackets().value_or(-1);
        if (length < 0) length = countFramesByDecoding();
    } else {
        length = countFramesByDecoding();
    }
}

std::optional<std::int64_t> AudioFile::Impl::countFramesFromPackets() const {
    // Each packet's duration, less the samples the decoder is told to drop at
    // the start (priming) and the end (padding); absent when a packet does not
    // state its duration.
    Impl counter;
    counter.path = path;
    counter.open(false);
    const AVStream* stream = counter.format->streams[counter.streamIndex];
    const AVRational samples{1, int(counter.processingFormat.sampleRate)};
    std::int64_t total = 0;
    for (;;) {
        const int r = ffmpegLibraries().av_read_frame(counter.format, counter.packet);
        if (r == AVERROR_EOF) break;
        if (r < 0) return std::nullopt;
        if (counter.packet->stream_index == counter.streamIndex) {
            if (counter.packet->duration <= 0) {
                ffmpegLibraries().av_packet_unref(counter.packet);
                return std::nullopt;
            }
            total += ffmpegLibraries().av_rescale_q(counter.packet->duration, stream->time_base, samples);
            std::size_t size = 0;
            const std::uint8_t* skip =
                ffmpegLibraries().av_packet_get_side_data(counter.packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (skip && size >= 8) total -= std::int64_t(AV_RL32(skip)) + std::int64_t(AV_RL32(skip + 4));
        }
        ffmpegLibraries().av_packet_unref(counter.packet);
    }
    return std::max<std::int64_t>(total, 0);
}

std::int64_t AudioFile::Impl::countFramesByDecoding() const {
    Impl counter;
    counter.path = path;
    counter.open(false);
    std::int64_t total = 0;
    while (counter.decodeMore()) {
        total += std::int64_t(counter.pendingFrames());
        counter.pendingOffset = 0;
        for (auto& c : counter.pending) c.clear();
    }
    return total;
}

bool AudioFile::Impl::decodeMore() {
    if (finished) return false;
    for (;;) {
        int r = ffmpegLibraries().avcodec_receive_frame(decoder, frame);
        if (r == 0) {
            ffmpeg::appendAsFloat(*frame, pending);
            ffmpegLibraries().av_frame_unref(frame);
            return true;
        }
        if (r == AVERROR_EOF) {
            finished = true;
            return false;
        }
        if (r != AVERROR(EAGAIN)) fail(AudioFileError::Kind::readFailed, ffmpeg::errorText(r));
        if (draining) {
            finished = true;
            return false;
        }
        r = ffmpegLibraries().av_read_frame(format, packet);
        if (r == AVERROR_EOF) {
            draining = true;
            ffmpegLibraries().avcodec_send_packet(decoder, nullptr);
            continue;
        }
        if (r < 0) fail(AudioFileError::Kind::readFailed, ffmpeg::errorText(r));
        if (packet->stream_index != streamIndex) {
            ffmpegLibraries().av_packet_unref(packet);
            continue;
        }
        r = ffmpegLibraries().avcodec_send_packet(decoder, packet);
        ffmpegLibraries().av_packet_unref(packet);
        // A damaged packet is skipped, as players do; the rest still plays.
        if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN)) {
            fail(AudioFileError::Kind::readFailed, ffmpeg::errorText(r));
        }
    }
}

void AudioFile::Impl::compact() {
    if (pendingOffset == 0) return;
    for (auto& c : pending) c.erase(c.begin(), c.begin() + std::ptrdiff_t(pendingOffset));
    pendingOffset = 0;
}

void AudioFile::Impl::rewind() {
    if (frame) ffmpegLibraries().av_frame_free(&frame);
    if (packet) ffmpegLibraries().av_packet_free(&packet);
    if (decoder) ffmpegLibraries().avcodec_free_context(&decoder);
    if (format) ffmpegLibraries().avformat_close_input(&format);
    const std::int64_t keptLength = length;
    const bool keptCap = capAtLength;
    draining = false;
    finished = false;
    pendingOffset = 0;
    position = 0;
    open(false);
    length = keptLength;
    capAtLength = keptCap;
}

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFile::~AudioFile() = default;

std::unique_ptr<AudioFile> AudioFile::openForReading(const std::filesystem::path& path) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->open(true);
    return std::unique_ptr<AudioFile>(new AudioFile(std::move(impl)));
}

const std::filesystem::path& AudioFile::path() const { return impl_->path; }
const AudioFormat& AudioFile::fileFormat() const { return impl_->fileFormat; }
const AudioFormat& AudioFile::processingFormat() const { return impl_->processingFormat; }
std::int64_t AudioFile::length() const { return impl_->length; }
std::int64_t AudioFile::framePosition() const { return impl_->position; }

void AudioFile::setFramePosition(std::int64_t frame) {
    Impl& s = *impl_;
    frame = std::max<std::int64_t>(frame, 0);
    if (frame < s.position) s.rewind();
    // Frames up to the target are decoded and dropped: a container seek is
    // not frame-exact for every codec, this is.
    while (s.position < frame) {
        if (s.pendingFrames() == 0 && !s.decodeMore()) {
            s.position = frame;  // past the end: the next read gives nothing
            break;
        }
        const std::size_t drop = std::size_t(std::min<std::int64_t>(std::int64_t(s.pendingFrames()), frame - s.position));
        s.pendingOffset += drop;
        s.position += std::int64_t(drop);
        if (s.pendingOffset >= 65536 || s.pendingFrames() == 0) s.compact();
    }
}

void AudioFile::read(PcmBuffer& buffer, std::uint32_t frames) {
    Impl& s = *impl_;
    if (!(buffer.format() == s.processingFormat)) {
        s.fail(AudioFileError::Kind::invalidArgument, "the buffer's format is not the processing format");
    }
    buffer.setFrameLength(0);
    const std::int64_t remaining =
        s.capAtLength ? std::max<std::int64_t>(s.length - s.position, 0) : std::int64_t(buffer.frameCapacity());
    const std::size_t want = std::size_t(std::min<std::int64_t>({std::int64_t(frames),
                                                                  std::int64_t(buffer.frameCapacity()), remaining}));
    if (want == 0) return;
    while (s.pendingFrames() < want && s.decodeMore()) {
    }
    const std::size_t n = std::min(want, s.pendingFrames());
    for (std::uint32_t c = 0; c < s.processingFormat.channelCount; ++c) {
        std::memcpy(buffer.floatChannelData(c), s.pending[c].data() + s.pendingOffset, n * sizeof(float));
    }
    s.pendingOffset += n;
    if (s.pendingOffset >= 65536 || s.pendingFrames() == 0) s.compact();
    s.position += std::int64_t(n);
    buffer.setFrameLength(std::uint32_t(n));
}

}  // namespace platform
