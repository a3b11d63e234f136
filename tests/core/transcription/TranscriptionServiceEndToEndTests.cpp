// The transcription service end to end: real FFmpeg conversion, the speech
// client on generated frame-coded Parakeet models, the media metadata reader
// and a real database. A WAV, an MP3 and the second track of a two-track MKV
// become completed rows with their words, title, snippet, segments and
// search lines, and the converted WAV is gone afterwards.

#include "tests/core/transcription/TranscriptionServiceFixture.hpp"

#include "core/capture/AudioProcessorError.hpp"
#include "core/media/AudioFileConverter.hpp"
#include "core/media/AudioProcessor.hpp"
#include "core/stt/engines/ParakeetEngineFamily.hpp"
#include "core/stt/engines/STTClient.hpp"
#include "speech/hub/ModelHub.hpp"
#include "tests/support/MediaTool.hpp"
#include "tests/support/WavWriter.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;
using sonarith::testmodels::FrameCodedSpeech;
using Kind = TranscriptionProgress::Kind;

class TranscriptionServiceEndToEndTest : public TranscriptionServiceFixture {
protected:
    void SetUp() override {
        sonarith::ModelHub::setOfflineMode(true);
        sonarith::testmodels::writeParakeetModelSet(ParakeetEngineFamily::modelDirectory(sonarith::AsrModelVersion::v3),
                                                    {.version = sonarith::AsrModelVersion::v3});
        client = STTClient::make(
            {.defaults = platform::PreferencesDomain("com.tolvane.Tolvane", state.root() / "preferences")});
    }
    void TearDown() override {
        client->shutdown();
        sonarith::ModelHub::setOfflineMode(false);
    }

    // Two sentences, ending well before the end of the clip.
    static FrameCodedSpeech talk() {
        FrameCodedSpeech speech;
        speech.say(3, "the quick brown fox jumps high.").say(40, "a lazy dog sleeps under the old tree today.");
        return speech;
    }

    fs::path writeWav(const std::string& name, const FrameCodedSpeech& speech) const {
        const fs::path path = state.root() / name;
        tolvane::testing::writeWav(path, speech.render(90 * sonarith::testmodels::kSamplesPerFrame), 16000, 1,
                                   WavSampleFormat::float32);
        return path;
    }

    std::shared_ptr<STTClient> client;
};

TEST_F(TranscriptionServiceEndToEndTest, AWavAnMp3AndTheSecondTrackOfAnMkvBecomeCompletedRows) {
    const FrameCodedSpeech speech = talk();
    FrameCodedSpeech other;
    other.say(3, "wrong track words.");

    const fs::path wav = writeWav("talk.wav", speech);
    const fs::path mp3 = state.root() / "talk.mp3";
    // VBR quality 0 keeps the coded levels of every frame.
    tolvane::testing::makeMedia({"-y", "-i", wav.string(), "-c:a", "libmp3lame", "-q:a", "0", mp3.string()});
    const fs::path otherWav = writeWav("other.wav", other);
    const fs::path mkv = state.root() / "two tracks.mkv";
    tolvane::testing::makeMedia(
        {"-y", "-i", otherWav.string(), "-i", wav.string(), "-map", "0:a", "-map", "1:a", "-c:a", "flac", mkv.string()});

    auto service = makeService([&](TranscriptionServiceDependencies& d, auto&) {
        d.audioProcessor = std::make_shared<AudioProcessor>();
        d.sttTranscriber = client;
        d.mediaMetadataExtractor = std::make_shared<AVMediaMetadataExtractor>();
        d.thumbnailCache = std::make_shared<ThumbnailCacheService>(state.root() / "thumbnails");
    });

    const auto tracks = service->audioTracks(mkv, {});
    ASSERT_EQ(tracks.size(), 2U);
    const fs::path garbage = state.root() / "garbage.mp4";
    std::ofstream(garbage) << "not a media file";
    try {
        (void)service->audioTracks(garbage, {});
        ADD_FAILURE();
    } catch (const AudioProcessorError& error) {
        EXPECT_EQ(error.description().rfind("Audio conversion failed: ", 0), 0U) << error.description();
        EXPECT_LE(error.message().size(), 480U + 3U);
    }

    struct Run {
        fs::path file;
        std::optional<std::int64_t> track;
    };
    for (const Run& run : {Run{wav, std::nullopt}, Run{mp3, std::nullopt}, Run{mkv, 1}}) {
        SCOPED_TRACE(run.file.filename().string());
        std::mutex mutex;
        std::vector<TranscriptionProgress> seen;
        const auto onProgress = [&](const TranscriptionProgress& progress) {
            std::lock_guard lock(mutex);
            seen.push_back(progress);
        };
        const Transcription done = run.track ? service->transcribe(run.file, TelemetryTranscriptionSource::file,
                                                                   *run.track, onProgress, {})
                                             : service->transcribe(run.file, TelemetryTranscriptionSource::file,
                                                                   onProgress, {});

        const auto stored = repository->fetch(done.id);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->status, Transcription::TranscriptionStatus::completed);
        EXPECT_EQ(stored->rawTranscript, speech.text());
        ASSERT_TRUE(stored->wordTimestamps.has_value());
        EXPECT_EQ(stored->wordTimestamps->size(), speech.words().size());
        EXPECT_EQ(stored->audioTrackOrdinal, run.track);
        EXPECT_EQ(stored->engine, "parakeet");
        EXPECT_TRUE(stored->derivedTitle.has_value());
        EXPECT_TRUE(stored->derivedSnippet.has_value());
        ASSERT_TRUE(stored->transcriptSegments.has_value());
        EXPECT_FALSE(stored->transcriptSegments->empty());
        EXPECT_FALSE(segments->fetch(done.id).empty());
        EXPECT_EQ(stored->fileName, run.file.filename().string());

        std::lock_guard lock(mutex);
        ASSERT_GE(seen.size(), 4U);
        EXPECT_EQ(seen[0], TranscriptionProgress::converting());
        EXPECT_EQ(seen[1], TranscriptionProgress::preparingSpeechModel());
        EXPECT_EQ(seen[2], TranscriptionProgress::transcribing(0));
        EXPECT_EQ(seen.back(), TranscriptionProgress::transcribing(99));
        for (const auto& progress : seen) {
            EXPECT_NE(progress.kind, Kind::finalizing);
            EXPECT_LE(progress.percent, 99);
        }
    }

    // No converted WAV is left in the scratch folder.
    for (const auto& entry : fs::directory_iterator(AudioFileConverter::ensureTempDir())) {
        EXPECT_NE(entry.path().extension(), ".wav") << entry.path();
    }
    EXPECT_EQ(repository->count(), 3);
}

}  // namespace
}  // namespace tolvane
