// The transcription service's file path, pipeline and completion over a real
// migrated database, with a scripted recogniser and fakes for the edges:
// settings defaults, speaker-count checks, names and media, failure status
// and telemetry, the save that keeps the user's edits, the mended save with
// search-line removal, snippet counts, and the meeting artifact and hook.

#include "tests/core/transcription/TranscriptionServiceFixture.hpp"

#include "core/capture/AudioProcessorError.hpp"
#include "core/database/Database.hpp"
#include "core/llm/LLMError.hpp"
#include "core/llm/LLMServiceProtocol.hpp"
#include "core/prompts/PromptResultRepository.hpp"
#include "core/stt/STTError.hpp"
#include "core/text/TextSnippet.hpp"
#include "tests/support/WaitUntil.hpp"

#include <condition_variable>
#include <set>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;
using Source = TelemetryTranscriptionSource;
using Stage = TelemetryTranscriptionStage;
using Status = Transcription::TranscriptionStatus;
using Kind = TranscriptionProgress::Kind;

class TranscriptionServiceTest : public TranscriptionServiceFixture {
protected:
    TranscriptionServiceTest() { transcriber->setText("hello there general kenobi"); }

    std::vector<std::string> logLines(std::string_view event) const {
        std::vector<std::string> out;
        for (const auto& message : logs.messages()) {
            if (message.rfind(event, 0) == 0) out.push_back(message);
        }
        return out;
    }
};

// A recogniser that also takes a pinned engine.
class RoutedTranscriber final : public SpeechEngineRoutedTranscribing {
public:
    using SpeechEngineRoutedTranscribing::transcribe;
    std::vector<SpeechEngineSelection> selections;
    STTResult transcribe(const std::string&, STTJobKind, const STTProgressCallback&, std::stop_token) override {
        return {.text = "plain", .words = {{"plain", 0, 100, 1}}, .language = {}, .engine = {}, .engineVariant = {}};
    }
    STTResult transcribe(const std::string&, STTJobKind, const SpeechEngineSelection& engine,
                         const STTProgressCallback&, std::stop_token) override {
        selections.push_back(engine);
        return {.text = "routed",
                .words = {{"routed", 0, 100, 1}},
                .language = {},
                .engine = engine.engine,
                .engineVariant = std::nullopt};
    }
};

class FakeDiarizer final : public DiarizationServiceProtocol {
public:
    std::function<TolvaneDiarizationResult()> answer;
    std::atomic<int> calls{0};
    TolvaneDiarizationResult diarize(const fs::path&, const std::optional<SpeakerDiarizationConstraint>&,
                                     std::stop_token) override {
        ++calls;
        return answer();
    }
    void prepareModels(const ProgressCallback&, std::stop_token) override {}
    bool isReady() override { return true; }
};

// ---------------------------------------------------------------- construction and settings

TEST_F(TranscriptionServiceTest, AbsentSettingsTakeTheirDefaultsAndMeetingDiarizationFollowsShouldDiarize) {
    auto plain = makeService();
    const auto& defaults = plain->settings();
    EXPECT_EQ(defaults.processingMode(), Dictation::ProcessingMode::raw);
    EXPECT_TRUE(defaults.removeUmFiller());
    EXPECT_FALSE(defaults.shouldUseAIFormatter());
    EXPECT_EQ(defaults.aiFormatterPromptTemplate().size(), 953U);
    EXPECT_FALSE(defaults.shouldAutoGenerateMeetingTitles());
    EXPECT_TRUE(defaults.shouldKeepDownloadedAudio());
    EXPECT_TRUE(defaults.shouldDiarize());
    EXPECT_TRUE(defaults.shouldDiarizeMeetings());
    EXPECT_EQ(defaults.fileSpeechEngineSelection(), std::nullopt);

    std::atomic<bool> diarize{true};
    auto followed = makeService([&](auto&, TranscriptionServiceSettings& s) { s.shouldDiarize = [&] { return diarize.load(); }; });
    EXPECT_TRUE(followed->settings().shouldDiarizeMeetings());
    diarize = false;
    EXPECT_FALSE(followed->settings().shouldDiarizeMeetings());
}

TEST_F(TranscriptionServiceTest, LinkEntryPointsFailWhileNoLinkRoadsAreInstalled) {
    auto service = makeService();
    EXPECT_THROW((void)service->transcribeURL("https://example.com/a.mp3"), MediaLinksUnavailableError);
    EXPECT_THROW((void)service->transcribeURLTransient("https://example.com/a.mp3"), MediaLinksUnavailableError);
    EXPECT_THROW((void)service->transcribePodcastQuery("some show", {}, {}), MediaLinksUnavailableError);
    EXPECT_EQ(MediaLinksUnavailableError().description(), "Media links are not available in this build.");
    // An invalid speaker count is reported before the missing road.
    EXPECT_THROW((void)service->transcribeURL("https://example.com/a.mp3", SpeakerCountSelection::exact(0), {}, {}),
                 SpeakerCountSelectionError);
    EXPECT_EQ(repository->count(), 0);
}

// ---------------------------------------------------------------- speaker selection

TEST_F(TranscriptionServiceTest, ExactSpeakerCountsOutsideOneToHundredFailBeforeAnyWork) {
    std::vector<std::optional<SpeakerDiarizationConstraint>> made;
    auto diarizer = std::make_shared<FakeDiarizer>();
    diarizer->answer = [] { return TolvaneDiarizationResult{}; };
    auto service = makeService([&](TranscriptionServiceDependencies& d, auto&) {
        d.diarizationServiceFactory.makeService = [&](const std::optional<SpeakerDiarizationConstraint>& c) {
            made.push_back(c);
            return diarizer;
        };
    });
    const auto file = mediaFile("talk.wav");
    for (const std::int64_t count : {0, 101, -3}) {
        try {
            (void)service->transcribe(file, Source::file, std::nullopt, SpeakerCountSelection::exact(count), {}, {});
            ADD_FAILURE() << count;
        } catch (const SpeakerCountSelectionError& error) {
            EXPECT_EQ(error.description(), "Exact speaker count " + std::to_string(count) +
                                               " is outside the supported range 1...100.");
        }
    }
    EXPECT_EQ(metadata->calls.load(), 0);
    EXPECT_EQ(repository->count(), 0);
    EXPECT_TRUE(telemetry->events<TelemetryEventSpec::TranscriptionOperation>().empty());
    EXPECT_TRUE(made.empty());

    for (const std::int64_t count : {1, 100}) {
        const auto done = service->transcribe(file, Source::file, std::nullopt, SpeakerCountSelection::exact(count), {}, {});
        EXPECT_EQ(done.status, Status::completed);
    }
    (void)service->transcribe(file, Source::file, 0, SpeakerCountSelection::automatic(), {}, {});
    ASSERT_EQ(made.size(), 3U);
    EXPECT_EQ(made[0], SpeakerDiarizationConstraint::exact(1));
    EXPECT_EQ(made[1], SpeakerDiarizationConstraint::exact(100));
    EXPECT_EQ(made[2], std::nullopt);
    // The override always detects speakers, whatever shouldDiarize says.
    EXPECT_EQ(diarizer->calls.load(), 3);
}

// ---------------------------------------------------------------- names and media

TEST_F(TranscriptionServiceTest, TheRowTakesTheTrimmedFileNameOrTheMetadataTitleForABlankName) {
    metadata->answer = MediaMetadata("Episode Title", "Some Author", "About it", std::nullopt, 4000);
    auto service = makeService();

    const auto blank = service->transcribe(mediaFile("   "));
    EXPECT_EQ(blank.fileName, "Episode Title");
    const auto named = service->transcribe(mediaFile(" Talk.wav "));
    EXPECT_EQ(named.fileName, "Talk.wav");
    EXPECT_EQ(named.channelName, "Some Author");
    EXPECT_EQ(named.videoDescription, "About it");
    EXPECT_EQ(named.fileSizeBytes, 11);
    EXPECT_EQ(named.filePath, (state.root() / "media" / " Talk.wav ").string());
    // The larger of the metadata duration and the last word end.
    EXPECT_EQ(named.durationMs, 4000);
}

TEST_F(TranscriptionServiceTest, SourcesMapToTypesMetadataAndTelemetry) {
    metadata->answer = MediaMetadata("Title", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto service = makeService();
    const auto file = mediaFile("clip.mpeg");

    const auto dropped = service->transcribe(file, Source::dragDrop);
    EXPECT_EQ(dropped.sourceType, Transcription::SourceType::file);
    EXPECT_EQ(metadata->calls.load(), 1);
    const auto linked = service->transcribe(file, Source::youtube);
    EXPECT_EQ(linked.sourceType, Transcription::SourceType::youtube);
    EXPECT_EQ(metadata->calls.load(), 1);  // no metadata for other sources

    const auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 2U);
    EXPECT_EQ(operations[0].source, Source::dragDrop);
    EXPECT_EQ(operations[0].inputKind, ObservabilityInputKind::video);
    EXPECT_EQ(operations[0].mediaExtension, "mpeg");
    EXPECT_EQ(operations[0].fileSizeBucket, "lt_1mb");
    EXPECT_EQ(operations[0].outcome, ObservabilityOutcome::success);
    EXPECT_EQ(operations[0].stage, Stage::postProcessing);
    EXPECT_EQ(operations[1].source, Source::youtube);
    EXPECT_EQ(operations[1].inputKind, ObservabilityInputKind::youtube);
    EXPECT_NE(operations[0].operationID, operations[1].operationID);
    const auto started = telemetry->events<TelemetryEventSpec::TranscriptionStarted>();
    ASSERT_EQ(started.size(), 2U);
    EXPECT_EQ(started[0].source, Source::dragDrop);
}

TEST_F(TranscriptionServiceTest, VideoWithoutArtworkGetsOneFrameExtractionAndArtworkIsCachedInstead) {
    auto service = makeService();
    const auto mov = service->transcribe(mediaFile("X.MOV"));
    const auto mpeg = service->transcribe(mediaFile("clip.mpeg"));
    (void)service->transcribeTransient(mediaFile("other.mkv"));
    ASSERT_TRUE(background.drain(std::chrono::seconds(30)));
    ASSERT_EQ(thumbnails->extracted().size(), 1U);
    EXPECT_EQ(thumbnails->extracted()[0].second, mov.id);
    EXPECT_NE(thumbnails->extracted()[0].second, mpeg.id);

    metadata->answer = MediaMetadata(std::nullopt, std::nullopt, std::nullopt, std::vector<std::uint8_t>{1, 2, 3},
                                     std::nullopt);
    const auto art = service->transcribe(mediaFile("cover.mp4"));
    ASSERT_TRUE(background.drain(std::chrono::seconds(30)));
    ASSERT_EQ(thumbnails->cached().size(), 1U);
    EXPECT_EQ(thumbnails->cached()[0].first, art.id);
    EXPECT_EQ(thumbnails->cached()[0].second, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(thumbnails->extracted().size(), 1U);
}

// ---------------------------------------------------------------- the pipeline

TEST_F(TranscriptionServiceTest, ProgressPercentsAreCappedAtNinetyNineAndZeroForAnEmptyTotal) {
    transcriber->reports = {{0, 0}, {1, 3}, {2, 3}, {3, 3}, {7, 5}};
    auto service = makeService();
    std::vector<TranscriptionProgress> seen;
    (void)service->transcribe(mediaFile("a.wav"), Source::file, [&](const TranscriptionProgress& p) { seen.push_back(p); },
                              {});
    EXPECT_EQ(seen, (std::vector<TranscriptionProgress>{
                        TranscriptionProgress::converting(), TranscriptionProgress::preparingSpeechModel(),
                        TranscriptionProgress::transcribing(0), TranscriptionProgress::transcribing(33),
                        TranscriptionProgress::transcribing(66), TranscriptionProgress::transcribing(99),
                        TranscriptionProgress::transcribing(99)}));
}

TEST_F(TranscriptionServiceTest, APinnedEngineNeedsARoutingRecogniser) {
    auto service = makeService([](auto&, TranscriptionServiceSettings& s) {
        s.fileSpeechEngineSelection = [] { return SpeechEngineSelection(SpeechEnginePreference::cohere, "fr"); };
    });
    const auto file = mediaFile("a.wav");
    try {
        (void)service->transcribe(file);
        ADD_FAILURE();
    } catch (const STTError& error) {
        EXPECT_EQ(error.description(),
                  "Failed to start speech engine: Pinned cohere speech engine cannot be honored by this transcriber.");
    }
    EXPECT_EQ(transcriber->calls.load(), 0);
    ASSERT_EQ(processor->outputs().size(), 1U);
    EXPECT_FALSE(fs::exists(processor->outputs()[0]));
    const auto rows = repository->fetchAll(std::nullopt);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].status, Status::error);
    EXPECT_EQ(rows[0].errorMessage,
              "Failed to start speech engine: Pinned cohere speech engine cannot be honored by this transcriber.");
    EXPECT_EQ(rows[0].rawTranscript, std::nullopt);
    const auto failed = telemetry->events<TelemetryEventSpec::TranscriptionFailed>();
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(failed[0].stage, Stage::stt);
    const auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 1U);
    EXPECT_EQ(operations[0].stage, Stage::stt);
    EXPECT_EQ(operations[0].outcome, ObservabilityOutcome::failure);
    EXPECT_EQ(operations[0].errorType, failed[0].errorType);

    // A routing recogniser takes the selection read at the start of the run.
    auto routed = std::make_shared<RoutedTranscriber>();
    int reads = 0;
    auto pinned = makeService([&](TranscriptionServiceDependencies& d, TranscriptionServiceSettings& s) {
        d.sttTranscriber = routed;
        s.fileSpeechEngineSelection = [&] {
            ++reads;
            return SpeechEngineSelection(SpeechEnginePreference::whisper, std::nullopt);
        };
    });
    const auto done = pinned->transcribe(file);
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(routed->selections.size(), 1U);
    EXPECT_EQ(done.engine, "whisper");
    EXPECT_EQ(done.rawTranscript, "routed");
}

TEST_F(TranscriptionServiceTest, SpeakerDetectionIsAskedForOnlyWithAServiceAndItsFailureOnlyDropsSpeakers) {
    int asked = 0;
    auto none = makeService([&](auto&, TranscriptionServiceSettings& s) { s.shouldDiarize = [&] { return ++asked > 0; }; });
    (void)none->transcribe(mediaFile("a.wav"));
    EXPECT_EQ(asked, 0);
    auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 1U);
    EXPECT_FALSE(operations[0].diarizationRequested);

    auto diarizer = std::make_shared<FakeDiarizer>();
    diarizer->answer = []() -> TolvaneDiarizationResult { throw STTError::transcriptionFailed("diarizer broke"); };
    auto failing = makeService([&](TranscriptionServiceDependencies& d, auto&) { d.diarizationService = diarizer; });
    const auto done = failing->transcribe(mediaFile("b.wav"));
    EXPECT_EQ(done.status, Status::completed);
    EXPECT_EQ(done.speakers, std::nullopt);
    EXPECT_EQ(telemetry->events<TelemetryEventSpec::DiarizationFailed>().size(), 1U);
    EXPECT_EQ(telemetry->events<TelemetryEventSpec::DiarizationFailed>()[0].errorType, "STTError");
    EXPECT_EQ(logLines("diarization_failed").size(), 1U);
    operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    EXPECT_TRUE(operations.back().diarizationRequested);
    EXPECT_FALSE(operations.back().diarizationApplied);

    // A result with turns: speakers and segments are stored.
    diarizer->answer = [] {
        return TolvaneDiarizationResult{.segments = {{"S1", 0, 900}, {"S2", 900, 2000}},
                                        .speakerCount = 2,
                                        .speakers = {{"S1", "Speaker 1"}, {"S2", "Speaker 2"}},
                                        .speakerEmbeddings = {},
                                        .speechMsBySpeaker = {{"S1", 900}, {"S2", 1100}}};
    };
    const auto attributed = failing->transcribe(mediaFile("c.wav"));
    EXPECT_EQ(attributed.speakerCount, 2);
    ASSERT_TRUE(attributed.diarizationSegments.has_value());
    EXPECT_EQ(attributed.diarizationSegments->size(), 2U);
    EXPECT_TRUE(telemetry->events<TelemetryEventSpec::TranscriptionOperation>().back().diarizationApplied);
}

TEST_F(TranscriptionServiceTest, OnlyCatalogueLanguagesAreStored) {
    struct Case {
        std::optional<std::string> recognised;
        std::optional<std::string> stored;
    };
    auto service = makeService();
    for (const Case& c : std::vector<Case>{{"English", "en"}, {"fr_FR", "fr"}, {"klingon", std::nullopt},
                                           {"auto", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}}) {
        transcriber->result.language = c.recognised;
        EXPECT_EQ(service->transcribe(mediaFile("a.wav")).language, c.stored) << c.recognised.value_or("<none>");
    }
}

TEST_F(TranscriptionServiceTest, FailuresMarkTheRowAndTransientRunsLeaveTheDatabaseUntouched) {
    transcriber->failure = [] { throw STTError::transcriptionFailed("engine fell over"); };
    auto service = makeService();
    EXPECT_THROW((void)service->transcribeTransient(mediaFile("a.wav")), STTError);
    EXPECT_EQ(repository->count(), 0);
    EXPECT_EQ(telemetry->events<TelemetryEventSpec::TranscriptionFailed>().size(), 1U);

    EXPECT_THROW((void)service->transcribe(mediaFile("b.wav")), STTError);
    auto rows = repository->fetchAll(std::nullopt);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].status, Status::error);
    EXPECT_EQ(rows[0].errorMessage, "Transcription failed: engine fell over");

    transcriber->failure = [] { throw CancellationError(); };
    const auto cancelledBefore = repository->count();
    EXPECT_THROW((void)service->transcribe(mediaFile("c.wav")), CancellationError);
    EXPECT_EQ(repository->count(), cancelledBefore + 1);
    const auto cancelled = telemetry->events<TelemetryEventSpec::TranscriptionCancelled>();
    ASSERT_EQ(cancelled.size(), 1U);
    EXPECT_EQ(cancelled[0].stage, Stage::stt);
    bool sawCancelledRow = false;
    for (const auto& row : repository->fetchAll(std::nullopt)) {
        if (row.status == Status::cancelled) {
            sawCancelledRow = true;
            EXPECT_EQ(row.errorMessage, std::nullopt);
        }
    }
    EXPECT_TRUE(sawCancelledRow);
    for (const auto& output : processor->outputs()) EXPECT_FALSE(fs::exists(output)) << output;

    // A conversion failure is reported at its own stage.
    processor->failure = [] { throw AudioProcessorError::conversionFailed("bad input"); };
    EXPECT_THROW((void)service->transcribe(mediaFile("d.wav")), AudioProcessorError);
    EXPECT_EQ(telemetry->events<TelemetryEventSpec::TranscriptionFailed>().back().stage, Stage::audioConversion);
}

// ---------------------------------------------------------------- saving

TEST_F(TranscriptionServiceTest, AFailingFirstSaveReportsPersistenceOnceAndLeavesNoRow) {
    execute("CREATE TRIGGER refuse BEFORE INSERT ON transcriptions BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    auto service = makeService();
    try {
        (void)service->transcribe(mediaFile("a.wav"));
        ADD_FAILURE();
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("disk says no"), std::string::npos) << error.what();
    }
    EXPECT_EQ(repository->count(), 0);
    EXPECT_TRUE(telemetry->events<TelemetryEventSpec::TranscriptionStarted>().empty());
    const auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 1U);
    EXPECT_EQ(operations[0].stage, Stage::persistence);
    EXPECT_EQ(operations[0].outcome, ObservabilityOutcome::failure);
    EXPECT_GE(operations[0].durationSeconds, 0);
    EXPECT_FALSE(operations[0].diarizationRequested);
    EXPECT_TRUE(operations[0].errorType.has_value());
    EXPECT_EQ(transcriber->calls.load(), 0);
}

TEST_F(TranscriptionServiceTest, AFailedCompletionSaveKeepsTheOldSearchLinesAndSnippetCounts) {
    TextSnippet snippet;
    snippet.trigger = "sig one";
    snippet.expansion = "Best regards";
    snippets->save(snippet);
    transcriber->setText("please add sig one now");
    // Old lines of the row, written as soon as the row exists.
    transcriber->during = [&] {
        const auto rows = repository->fetchAll(std::nullopt);
        ASSERT_EQ(rows.size(), 1U);
        Segment old;
        old.transcriptionId = rows[0].id;
        old.text = "old searchable line";
        manager.dbQueue()->write([&](Database& db) { SegmentRepository::replaceSegments({old}, rows[0].id, db); });
    };
    execute("CREATE TRIGGER refuse BEFORE UPDATE ON transcriptions WHEN NEW.status = 'completed' "
            "BEGIN SELECT RAISE(ABORT, 'no completion today'); END");
    auto service = makeService([](auto&, TranscriptionServiceSettings& s) {
        s.processingMode = [] { return Dictation::ProcessingMode::clean; };
    });
    EXPECT_ANY_THROW((void)service->transcribe(mediaFile("a.wav")));

    const auto rows = repository->fetchAll(std::nullopt);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].status, Status::error);
    const auto lines = segments->fetch(rows[0].id);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].text, "old searchable line");
    EXPECT_EQ(snippets->fetch(snippet.id)->useCount, 0);
    EXPECT_EQ(telemetry->events<TelemetryEventSpec::TranscriptionFailed>().back().stage, Stage::postProcessing);
}

TEST_F(TranscriptionServiceTest, ADeletedRowFailsCompletionAndARenamedRowKeepsItsName) {
    auto service = makeService();
    transcriber->during = [&] {
        for (const auto& row : repository->fetchAll(std::nullopt)) (void)repository->remove(row.id);
    };
    try {
        (void)service->transcribe(mediaFile("gone.wav"));
        ADD_FAILURE();
    } catch (const TranscriptionCompletionError& error) {
        EXPECT_EQ(error.description(), "This recording was deleted before transcription completed.");
    }
    EXPECT_EQ(repository->count(), 0);

    transcriber->during = [&] {
        for (const auto& row : repository->fetchAll(std::nullopt)) (void)repository->updateFileName(row.id, "My name");
    };
    const auto done = service->transcribe(mediaFile("renamed.wav"));
    EXPECT_EQ(done.fileName, "My name");
    EXPECT_EQ(repository->fetch(done.id)->fileName, "My name");
    EXPECT_EQ(repository->fetch(done.id)->status, Status::completed);
}

// ---------------------------------------------------------------- completion

// Answers formatting with a provider failure; every other operation is unused.
class FailingFormatterLLM final : public LLMServiceProtocol {
public:
    std::atomic<int> calls{0};
    LLMFormatterResult formatTranscriptDetailed(const LLMFormatRequest&, std::stop_token) override {
        ++calls;
        throw LLMError(LLMError::Kind::rateLimited);
    }
    std::string formatTranscript(const LLMFormatRequest&, std::stop_token) override { unused(); }
    std::string generatePromptResult(const std::string&, const std::optional<std::string>&, std::stop_token) override {
        unused();
    }
    LLMResult generatePromptResultDetailed(const LLMPromptResultRequest&, std::stop_token) override { unused(); }
    LLMEventStream generatePromptResultDetailedStream(const LLMPromptResultRequest&) override { unused(); }
    LLMTextStream generatePromptResultStream(const std::string&, const std::optional<std::string>&) override {
        unused();
    }
    LLMResult chatDetailed(const LLMChatRequest&, std::stop_token) override { unused(); }
    LLMTextStream chatStream(const LLMChatRequest&) override { unused(); }
    std::string chat(const LLMChatRequest&, std::stop_token) override { unused(); }
    LLMResult transformDetailed(const LLMTransformRequest&, std::stop_token) override { unused(); }
    LLMTextStream transformStream(const LLMTransformRequest&) override { unused(); }
    LLMResult generateKnowledgeCard(const std::string&, CardSource, std::stop_token) override { unused(); }

private:
    [[noreturn]] static void unused() { throw LLMError(LLMError::Kind::notConfigured); }
};

// Counts the reads of the custom-word store.
class CountingCustomWords final : public CustomWordRepositoryProtocol {
public:
    explicit CountingCustomWords(std::shared_ptr<CustomWordRepositoryProtocol> inner) : inner_(std::move(inner)) {}
    std::atomic<int> reads{0};
    std::atomic<bool> fail{false};
    void save(const CustomWord& word) override { inner_->save(word); }
    std::optional<CustomWord> fetch(const UUID& id) override { return inner_->fetch(id); }
    std::vector<CustomWord> fetchAll() override { return inner_->fetchAll(); }
    std::vector<CustomWord> fetchEnabled() override {
        ++reads;
        if (fail) throw STTError::transcriptionFailed("store unreadable");
        return inner_->fetchEnabled();
    }
    bool remove(const UUID& id) override { return inner_->remove(id); }
    std::int64_t remove(const std::set<UUID>& ids) override { return inner_->remove(ids); }
    void removeAll() override { inner_->removeAll(); }

private:
    std::shared_ptr<CustomWordRepositoryProtocol> inner_;
};

TEST_F(TranscriptionServiceTest, RawModeReadsNoVocabularyAndTitlesFromTheRawText) {
    auto counting = std::make_shared<CountingCustomWords>(customWords);
    transcriber->setText("um this is the raw transcript of a long enough talk");
    auto service = makeService([&](TranscriptionServiceDependencies& d, auto&) { d.customWordRepo = counting; });
    const auto done = service->transcribe(mediaFile("a.wav"));
    EXPECT_EQ(counting->reads.load(), 0);
    EXPECT_EQ(done.cleanTranscript, std::nullopt);
    EXPECT_EQ(done.rawTranscript, "um this is the raw transcript of a long enough talk");
    EXPECT_TRUE(done.derivedTitle.has_value());
    EXPECT_NE(done.derivedTitle->find("raw transcript"), std::string::npos) << *done.derivedTitle;
    ASSERT_TRUE(done.transcriptSegments.has_value());
    EXPECT_FALSE(done.transcriptSegments->empty());
    EXPECT_FALSE(segments->fetch(done.id).empty());
}

TEST_F(TranscriptionServiceTest, MeetingVocabularyIsEmptyWithoutAReadableStore) {
    CustomWord word;
    word.word = "Tolvane";
    customWords->save(word);
    auto counting = std::make_shared<CountingCustomWords>(customWords);
    auto service = makeService([&](TranscriptionServiceDependencies& d, auto&) { d.customWordRepo = counting; });
    ASSERT_EQ(service->fetchMeetingVocabulary().size(), 1U);
    counting->fail = true;
    EXPECT_TRUE(service->fetchMeetingVocabulary().empty());
    EXPECT_EQ(logLines("meeting_custom_words_fetch_failed").size(), 1U);
    auto without = makeService([](TranscriptionServiceDependencies& d, auto&) { d.customWordRepo = nullptr; });
    EXPECT_TRUE(without->fetchMeetingVocabulary().empty());
}

TEST_F(TranscriptionServiceTest, CleanModeKeepsTheDeterministicTextWhenTheFormatterFails) {
    auto llm = std::make_shared<FailingFormatterLLM>();
    transcriber->setText("um so the meeting starts now");
    auto service = makeService([&](TranscriptionServiceDependencies& d, TranscriptionServiceSettings& s) {
        d.llmService = llm;
        s.processingMode = [] { return Dictation::ProcessingMode::clean; };
        s.shouldUseAIFormatter = [] { return true; };
    });
    const auto done = service->transcribe(mediaFile("a.wav"));
    EXPECT_EQ(llm->calls.load(), 1);
    ASSERT_TRUE(done.cleanTranscript.has_value());
    EXPECT_NE(*done.cleanTranscript, *done.rawTranscript);
    EXPECT_EQ(done.cleanTranscript->find("um "), std::string::npos) << *done.cleanTranscript;
    EXPECT_EQ(done.status, Status::completed);
}

TEST_F(TranscriptionServiceTest, ExpandedSnippetsAreCountedOnceWhenSavedAndNotWhenTransient) {
    TextSnippet first;
    first.trigger = "sig one";
    first.expansion = "Best regards";
    TextSnippet second;
    second.trigger = "addr two";
    second.expansion = "Main Street";
    snippets->save(first);
    snippets->save(second);
    transcriber->setText("write sig one and addr two please");
    auto service = makeService([](auto&, TranscriptionServiceSettings& s) {
        s.processingMode = [] { return Dictation::ProcessingMode::clean; };
    });

    const auto transient = service->transcribeTransient(mediaFile("a.wav"));
    EXPECT_NE(transient.cleanTranscript->find("Best regards"), std::string::npos);
    EXPECT_EQ(snippets->fetch(first.id)->useCount, 0);
    EXPECT_EQ(snippets->fetch(second.id)->useCount, 0);

    (void)service->transcribe(mediaFile("b.wav"));
    EXPECT_EQ(snippets->fetch(first.id)->useCount, 1);
    EXPECT_EQ(snippets->fetch(second.id)->useCount, 1);
}

TEST_F(TranscriptionServiceTest, CompletionEventsCountWordsAcrossAnyWhiteSpace) {
    transcriber->result = {.text = "  a  b\nc ",
                           .words = {{"a", 0, 100, 1}, {"b", 200, 300, 1}, {"c", 400, 1500, 1}},
                           .language = {},
                           .engine = SpeechEnginePreference::parakeet,
                           .engineVariant = "v3"};
    auto service = makeService();
    const auto done = service->transcribe(mediaFile("a.wav"));
    const auto completed = telemetry->events<TelemetryEventSpec::TranscriptionCompleted>();
    ASSERT_EQ(completed.size(), 1U);
    EXPECT_EQ(completed[0].wordCount, 3);
    EXPECT_EQ(completed[0].audioDurationSeconds, 1.5);
    EXPECT_EQ(completed[0].speechEngine, "parakeet");
    EXPECT_EQ(completed[0].engineVariant, "v3");
    const auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 1U);
    EXPECT_EQ(operations[0].wordCount, 3);
    EXPECT_EQ(operations[0].errorType, std::nullopt);
    EXPECT_EQ(done.engine, "parakeet");
    EXPECT_EQ(done.durationMs, 1500);
}

// ---------------------------------------------------------------- meeting artifact and hook

class RecordingArtifactStore final : public MeetingArtifactStoring {
public:
    MeetingArtifactSnapshot materialize(const Transcription& transcription,
                                        const std::vector<PromptResult>& promptResults, std::stop_token) override {
        std::lock_guard lock(mutex);
        written.emplace_back(transcription, promptResults);
        return {*NestedRecordJSON::fromText(R"({"meetingID":")" + transcription.id.uuidString() + R"("})")};
    }
    std::mutex mutex;
    std::vector<std::pair<Transcription, std::vector<PromptResult>>> written;
};

// Holds every hook open until the test releases it.
class HeldHookRunner final : public MeetingAutomationHookRunning {
public:
    void runCompletedMeetingHook(const Transcription& transcription, const MeetingArtifactSnapshot& artifact,
                                 std::stop_token stop) noexcept override {
        std::unique_lock lock(mutex);
        runs.emplace_back(transcription.id, artifact);
        changed.notify_all();
        changed.wait(lock, stop, [&] { return released; });
        if (!stop.stop_requested()) ++finished;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable_any changed;
    bool released = false;
    int finished = 0;
    std::vector<std::pair<UUID, MeetingArtifactSnapshot>> runs;
};

class FailingPromptResults final : public PromptResultRepositoryProtocol {
public:
    void save(const PromptResult&) override {}
    std::vector<PromptResult> fetchAll(const UUID&) override { throw STTError::transcriptionFailed("unreadable"); }
    std::int64_t count(const UUID&) override { return 0; }
    std::map<UUID, std::int64_t> counts(const std::vector<UUID>&) override { return {}; }
    std::optional<PromptResult> updateContent(const UUID&, const std::string&, const std::string&,
                                              const Date&) override {
        return std::nullopt;
    }
};

TEST_F(TranscriptionServiceTest, ASavedMeetingWritesItsArtifactAndReturnsWhileItsHookStillRuns) {
    auto store = std::make_shared<RecordingArtifactStore>();
    auto hook = std::make_shared<HeldHookRunner>();
    auto promptResults = std::make_shared<PromptResultRepository>(manager.dbQueue());
    PromptResult summary;
    transcriber->during = [&] {
        summary.transcriptionId = repository->fetchAll(std::nullopt).at(0).id;
        summary.promptName = "Summary";
        summary.promptContent = "Summarise";
        summary.content = "They met.";
        promptResults->save(summary);
    };
    auto service = makeService([&](TranscriptionServiceDependencies& d, auto&) {
        d.meetingArtifactStore = store;
        d.meetingAutomationHookRunner = hook;
        d.promptResultRepo = promptResults;
    });

    std::stop_source caller;
    const auto done = service->transcribe(mediaFile("standup.m4a"), TelemetryTranscriptionSource::meeting, {},
                                          caller.get_token());
    // Cancelling the caller afterwards does not reach the hook.
    caller.request_stop();
    EXPECT_EQ(done.sourceType, Transcription::SourceType::meeting);
    {
        std::lock_guard lock(store->mutex);
        ASSERT_EQ(store->written.size(), 1U);
        EXPECT_EQ(store->written[0].first.id, done.id);
        EXPECT_EQ(store->written[0].first.status, Status::completed);
        ASSERT_EQ(store->written[0].second.size(), 1U);
        EXPECT_EQ(store->written[0].second[0].id, summary.id);
    }
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(hook->mutex);
        return hook->runs.size() == 1;
    }));
    {
        std::lock_guard lock(hook->mutex);
        EXPECT_EQ(hook->finished, 0);  // the call returned while the hook is still held open
        EXPECT_EQ(hook->runs[0].first, done.id);
    }
    hook->release();
    ASSERT_TRUE(background.drain(std::chrono::seconds(30)));
    std::lock_guard lock(hook->mutex);
    EXPECT_EQ(hook->finished, 1);
}

TEST_F(TranscriptionServiceTest, AnUnreadablePromptResultSuppressesArtifactAndHookWithOneLogLine) {
    auto store = std::make_shared<RecordingArtifactStore>();
    auto hook = std::make_shared<HeldHookRunner>();
    hook->release();
    auto service = makeService([&](TranscriptionServiceDependencies& d, auto&) {
        d.meetingArtifactStore = store;
        d.meetingAutomationHookRunner = hook;
        d.promptResultRepo = std::make_shared<FailingPromptResults>();
    });
    const auto done = service->transcribe(mediaFile("standup.m4a"), TelemetryTranscriptionSource::meeting);
    EXPECT_EQ(repository->fetch(done.id)->status, Status::completed);
    ASSERT_TRUE(background.drain(std::chrono::seconds(30)));
    EXPECT_TRUE(store->written.empty());
    EXPECT_TRUE(hook->runs.empty());
    const auto lines = logLines("meeting_artifact_materialize_failed");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("id=" + done.id.uuidString()), std::string::npos) << lines[0];

    // A transient meeting never reaches the artifact step.
    (void)service->transcribeTransient(mediaFile("standup2.m4a"), TelemetryTranscriptionSource::meeting);
    EXPECT_EQ(logLines("meeting_artifact_materialize_failed").size(), 1U);
}

}  // namespace
}  // namespace tolvane
