#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFileWriter.hpp"
#include "platform/audio/MediaMetadataReader.hpp"
#include "platform/audio/SampleBuffer.hpp"
#include "tests/platform/audio/ToolRunner.hpp"
#include "tests/support/TempState.hpp"

using namespace platform;
using tolvane::testing::runTool;
using tolvane::testing::TempState;

namespace {

std::vector<float> sine(std::size_t frames, double rate, double hz, float amplitude = 0.5f) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i) v[i] = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return v;
}

// Reads a whole file through the reader in blocks; returns the frames of channel 0.
std::vector<float> readAll(AudioFile& file, std::uint32_t block = 4096) {
    auto buffer = PcmBuffer::make(file.processingFormat(), block);
    std::vector<float> out;
    for (;;) {
        file.read(*buffer);
        if (buffer->frameLength() == 0) break;
        out.insert(out.end(), buffer->floatChannelData(0), buffer->floatChannelData(0) + buffer->frameLength());
    }
    return out;
}

}  // namespace

TEST(AudioFileWriterTests, M4AReadsBackExactlyTheFramesWritten) {
    TempState state;
    for (std::size_t frames : {std::size_t(1), std::size_t(1025), std::size_t(48007)}) {
        SCOPED_TRACE(frames);
        const auto path = state.tmp() / ("exact-" + std::to_string(frames) + ".m4a");
        {
            auto writer = AudioFileWriter::create(path, {AudioFileType::m4a, 48000, 1});
            const auto samples = sine(frames, 48000, 440);
            // Uneven pieces so the encoder's frame size never lines up with the writes.
            std::size_t done = 0, piece = 777;
            while (done < frames) {
                const std::size_t n = std::min(piece, frames - done);
                writer->write(samples.data() + done, n);
                done += n;
            }
            writer->close();
            EXPECT_EQ(writer->framesWritten(), std::int64_t(frames));
        }
        auto file = AudioFile::openForReading(path);
        EXPECT_EQ(file->length(), std::int64_t(frames));
        EXPECT_EQ(file->processingFormat(), *AudioFormat::standard(48000, 1));
        EXPECT_EQ(readAll(*file, 1000).size(), frames);
        EXPECT_EQ(file->framePosition(), std::int64_t(frames));

        const auto probe = runTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                    "stream=duration_ts,time_base", "-of", "default=nw=1", path.string()});
        ASSERT_EQ(probe.status, 0);
        EXPECT_NE(probe.output.find("time_base=1/48000"), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("duration_ts=" + std::to_string(frames) + "\n"), std::string::npos) << probe.output;
    }
}

TEST(AudioFileWriterTests, M4AKeepsTheSignalAligned) {
    // The priming must be hidden, not left at the start: a tone's phase survives.
    TempState state;
    const auto path = state.tmp() / "tone.m4a";
    const auto samples = sine(48000, 48000, 1000);
    {
        auto writer = AudioFileWriter::create(path, {AudioFileType::m4a, 48000, 1, AudioCommonFormat::pcmFormatInt16, 128000});
        writer->write(samples.data(), samples.size());
        writer->close();
    }
    auto file = AudioFile::openForReading(path);
    const auto back = readAll(*file);
    ASSERT_EQ(back.size(), samples.size());
    double err = 0, energy = 0;
    for (std::size_t i = 2000; i < 46000; ++i) {
        err += std::pow(double(back[i]) - samples[i], 2);
        energy += std::pow(double(samples[i]), 2);
    }
    EXPECT_LT(err / energy, 0.01);
}

TEST(AudioFileWriterTests, WavRoundTripsSamplesForEachStoredType) {
    TempState state;
    const std::vector<float> stereo = {0.0f, 0.5f, -0.5f, 0.25f, 1.0f, -1.0f};  // three interleaved frames
    for (auto type : {AudioCommonFormat::pcmFormatInt16, AudioCommonFormat::pcmFormatInt32, AudioCommonFormat::pcmFormatFloat32}) {
        const auto path = state.tmp() / "stereo.wav";
        {
            auto writer = AudioFileWriter::create(path, {AudioFileType::wav, 22050, 2, type});
            writer->write(stereo.data(), 3);
            writer->close();
        }
        auto file = AudioFile::openForReading(path);
        EXPECT_EQ(file->length(), 3);
        EXPECT_EQ(file->fileFormat().commonFormat, type);
        EXPECT_EQ(file->processingFormat(), *AudioFormat::standard(22050, 2));
        auto buffer = PcmBuffer::make(file->processingFormat(), 8);
        file->read(*buffer);
        ASSERT_EQ(buffer->frameLength(), 3u);
        const float tolerance = type == AudioCommonFormat::pcmFormatInt16 ? 1.0f / 32768 : 1e-6f;
        // Full scale is clipped to the largest 16-bit value.
        const float top = type == AudioCommonFormat::pcmFormatInt16 ? 32767.0f / 32768 : 1.0f;
        for (std::uint32_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(buffer->floatChannelData(0)[i], std::min(stereo[2 * i], top), tolerance);
            EXPECT_NEAR(buffer->floatChannelData(1)[i], std::min(stereo[2 * i + 1], top), tolerance);
        }
        file->read(*buffer);
        EXPECT_EQ(buffer->frameLength(), 0u);
    }
}

TEST(AudioFileTests, ReadsSoxFilesWithTheirFormatAndLength) {
    TempState state;
    const auto path = state.tmp() / "stereo.wav";
    ASSERT_EQ(runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path.string(), "synth", "1.5", "sine", "300"}).status, 0);
    auto file = AudioFile::openForReading(path);
    EXPECT_EQ(file->length(), 66150);
    EXPECT_EQ(file->fileFormat().commonFormat, AudioCommonFormat::pcmFormatInt16);
    EXPECT_TRUE(file->fileFormat().interleaved);
    EXPECT_EQ(readAll(*file, 44100).size(), 66150u);
}

TEST(AudioFileTests, LengthMatchesTheFramesReadForEachFormat) {
    TempState state;
    const auto wav = state.tmp() / "source.wav";
    ASSERT_EQ(runTool({"sox", "-n", "-r", "16000", "-c", "1", wav.string(), "synth", "2.345", "sine", "500"}).status, 0);
    struct Case {
        std::string name;
        std::vector<std::string> codec;
        std::optional<std::int64_t> exact;  // where the format keeps the source's length
    };
    const std::vector<Case> cases = {
        {"gapless.mp3", {"-c:a", "libmp3lame"}, 37520},
        // Without an info header the duration is only estimated from the bit rate.
        {"plain.mp3", {"-c:a", "libmp3lame", "-write_xing", "0"}, std::nullopt},
        {"speech.opus.ogg", {"-c:a", "libopus"}, 112560},
        {"speech.vorbis.ogg", {"-c:a", "libvorbis"}, 37520},
        {"speech.aac", {"-c:a", "aac"}, std::nullopt},
        {"speech.m4a", {"-c:a", "aac"}, 37520},
        {"speech.flac", {"-c:a", "flac"}, 37520},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = state.tmp() / c.name;
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", wav.string()};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back(path.string());
        ASSERT_EQ(runTool(args).status, 0);
        auto file = AudioFile::openForReading(path);
        const auto samples = readAll(*file);
        EXPECT_EQ(std::int64_t(samples.size()), file->length());
        if (c.exact) {
            EXPECT_EQ(file->length(), *c.exact);
        }
        // Formats without gapless information keep the encoder's delay and padding.
        EXPECT_NEAR(double(samples.size()) / file->processingFormat().sampleRate, 2.345, 0.15);
    }
}

TEST(AudioFileTests, OpenFailuresAreReported) {
    TempState state;
    const auto text = state.tmp() / "notes.txt";
    std::ofstream(text) << "not audio at all";
    const std::vector<std::filesystem::path> paths = {state.tmp() / "missing.wav", text};
    for (const auto& path : paths) {
        try {
            AudioFile::openForReading(path);
            ADD_FAILURE() << path;
        } catch (const AudioFileError& e) {
            EXPECT_TRUE(e.kind() == AudioFileError::Kind::openFailed || e.kind() == AudioFileError::Kind::unsupportedFormat);
            EXPECT_NE(e.description().find(path.string()), std::string::npos);
        }
    }
}

TEST(AudioFileTests, ReadRejectsABufferOfAnotherFormat) {
    TempState state;
    const auto path = state.tmp() / "mono.wav";
    AudioFileWriter::create(path, {AudioFileType::wav, 16000, 1})->close();
    auto file = AudioFile::openForReading(path);
    EXPECT_EQ(file->length(), 0);
    auto wrong = PcmBuffer::make(*AudioFormat::standard(8000, 1), 16);
    EXPECT_THROW(file->read(*wrong), AudioFileError);
}

TEST(MediaMetadataReaderTests, MapsTagsBackToTheirStoredKeysAndReadsPictures) {
    TempState state;
    const auto wav = state.tmp() / "tone.wav";
    const auto png = state.tmp() / "cover.png";
    ASSERT_EQ(runTool({"sox", "-n", "-r", "16000", "-c", "1", wav.string(), "synth", "0.5", "sine", "500"}).status, 0);
    ASSERT_EQ(runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=16x16", "-frames:v", "1", png.string()}).status, 0);
    struct Case {
        std::string name;
        std::vector<std::string> codec;
        std::string titleKey, artistKey, pictureKey;
    };
    const std::vector<Case> cases = {
        {"tagged.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "3"}, "TIT2", "TPE1", "APIC"},
        {"tagged.m4a", {"-c:a", "aac"}, "\xC2\xA9nam", "\xC2\xA9" "ART", "covr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = state.tmp() / c.name;
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-i", png.string(),
                                         "-map", "0:a", "-map", "1:v"};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        std::vector<std::string> rest = {"-c:v", "png", "-disposition:v", "attached_pic", "-metadata", "title=Weekly sync",
                                         "-metadata", "artist=Ada", "-metadata", "album_artist=Team", out.string()};
        args.insert(args.end(), rest.begin(), rest.end());
        ASSERT_EQ(runTool(args).status, 0);

        auto info = MediaMetadataReader::read(out);
        ASSERT_TRUE(info.has_value());
        ASSERT_TRUE(info->durationSeconds.has_value());
        EXPECT_NEAR(*info->durationSeconds, 0.5, 0.1);
        auto find = [&](const std::string& key) -> const MediaMetadataItem* {
            for (const auto& item : info->items) if (item.key == key) return &item;
            return nullptr;
        };
        const auto* title = find(c.titleKey);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->stringValue, "Weekly sync");
        EXPECT_EQ(title->commonKey, "title");
        ASSERT_NE(find(c.artistKey), nullptr);
        EXPECT_EQ(find(c.artistKey)->stringValue, "Ada");
        const auto* picture = find(c.pictureKey);
        ASSERT_NE(picture, nullptr);
        ASSERT_TRUE(picture->dataValue.has_value());
        ASSERT_GT(picture->dataValue->size(), 8u);
        EXPECT_EQ((*picture->dataValue)[1], 'P');  // PNG signature
        bool commonTitle = false, commonArtwork = false;
        for (const auto& item : info->commonItems) {
            commonTitle |= item.key == "title" && item.stringValue == "Weekly sync";
            commonArtwork |= item.key == "artwork";
        }
        EXPECT_TRUE(commonTitle);
        EXPECT_TRUE(commonArtwork);
    }
    EXPECT_FALSE(MediaMetadataReader::read(state.tmp() / "missing.mp3").has_value());
}

TEST(SampleBufferTests, CopiesFramesAndRejectsBadRanges) {
    auto format = *AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 8000, 2, true);
    auto source = *PcmBuffer::make(format, 4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        source.int16ChannelData(0)[i * 2] = std::int16_t(i);
        source.int16ChannelData(1)[i * 2] = std::int16_t(-int(i));
    }
    source.setFrameLength(4);
    const auto sample = SampleBuffer::fromPcmBuffer(source);
    EXPECT_EQ(sample.sampleCount(), 4);
    auto dest = *PcmBuffer::make(format, 2);
    EXPECT_EQ(sample.copyPCMData(2, 2, dest), SampleBuffer::statusOK);
    EXPECT_EQ(dest.int16ChannelData(0)[0], 2);
    EXPECT_EQ(dest.int16ChannelData(1)[2], -3);
    EXPECT_EQ(sample.copyPCMData(3, 2, dest), SampleBuffer::statusInvalidRange);
    auto other = *PcmBuffer::make(*AudioFormat::standard(8000, 2), 4);
    EXPECT_EQ(sample.copyPCMData(0, 1, other), SampleBuffer::statusFormatMismatch);
}

TEST(AudioFileTests, PathsAlwaysNameLocalFiles) {
    // A relative name that looks like a protocol is still a file in the current folder.
    TempState state;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(state.tmp());
    const std::filesystem::path name = "http:clip.wav";
    {
        auto writer = AudioFileWriter::create(name, {AudioFileType::wav, 16000, 1});
        const std::vector<float> samples(160, 0.25f);
        writer->write(samples.data(), samples.size());
        writer->close();
    }
    EXPECT_TRUE(std::filesystem::exists(state.tmp() / "http:clip.wav"));
    auto file = AudioFile::openForReading(name);
    EXPECT_EQ(file->length(), 160);
    std::filesystem::current_path(previous);
}

TEST(AudioFileTests, SetFramePositionIsExactForwardsBackwardsAndPastTheEnd) {
    TempState state;
    const auto wav = state.tmp() / "source.wav";
    ASSERT_EQ(runTool({"sox", "-n", "-r", "16000", "-c", "1", wav.string(), "synth", "1.5", "sine", "440"}).status, 0);
    // A lossless compressed file (decoded in packets) and plain PCM.
    const auto flac = state.tmp() / "source.flac";
    ASSERT_EQ(runTool({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-c:a", "flac", flac.string()}).status, 0);
    for (const auto& path : {wav, flac}) {
        SCOPED_TRACE(path.filename().string());
        auto whole = AudioFile::openForReading(path);
        const auto expected = readAll(*whole);
        ASSERT_EQ(expected.size(), 24000u);

        auto file = AudioFile::openForReading(path);
        auto buffer = PcmBuffer::make(file->processingFormat(), 1000);
        const auto readAt = [&](std::int64_t frame) {
            file->setFramePosition(frame);
            EXPECT_EQ(file->framePosition(), frame);
            file->read(*buffer, 1000);
            return std::vector<float>(buffer->floatChannelData(0),
                                      buffer->floatChannelData(0) + buffer->frameLength());
        };
        for (const std::int64_t frame : {std::int64_t{12345}, std::int64_t{100}, std::int64_t{13345}, std::int64_t{0},
                                         std::int64_t{23500}}) {
            SCOPED_TRACE(frame);
            const auto got = readAt(frame);
            const auto end = std::min<std::size_t>(std::size_t(frame) + 1000, expected.size());
            EXPECT_EQ(got, std::vector<float>(expected.begin() + frame, expected.begin() + std::ptrdiff_t(end)));
        }
        file->setFramePosition(30000);
        file->read(*buffer, 1000);
        EXPECT_EQ(buffer->frameLength(), 0u);
        EXPECT_EQ(readAt(23999), std::vector<float>{expected.back()});
    }
}
