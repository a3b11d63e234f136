#pragma once
// The composition root: the one place that puts the application core's
// services together. A command holds one stack and asks it for what it
// needs; each service is built on its first request (with what it needs,
// and nothing else) and the same one is answered afterwards, so a command
// that reads the library opens the database and never builds the speech
// runtime. A stack serves one thread.
//
//     AppStack app({.databasePath = path});
//     auto dictations = app.dictationRepository();           // the database only
//     const SpeechEngineChoice engine = app.chooseSpeechEngine(request);
//     auto run = app.transcriptionRun({.engine = engine});   // the speech stack too
//     Transcription done = run->service().transcribe(file, source, onProgress, {});

#include "core/dictation/Dictation.hpp"
#include "core/foundation/PreferenceValueTypes.hpp"
#include "core/stt/engines/SpeechEngineChoice.hpp"
#include "core/stt/engines/SpeechEngineRegistry.hpp"
#include "core/transcription/SpeakerCountSelection.hpp"

#include "platform/preferences/PreferencesDomain.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class CustomWordRepository;
class DatabaseManager;
class DatabaseQueue;
class DictationRepository;
class STTClient;
class SegmentRepository;
class TextSnippetRepository;
class TranscriptionRepository;
class TranscriptionService;

// How one transcription run treats its results. Every "none" takes the
// saved preference.
struct TranscriptionRunRequest {
    SpeechEngineChoice engine{};
    // None: the saved speaker detection (on when never saved).
    std::optional<bool> speakerDetection{};
    // Ignored when speaker detection is off.
    std::optional<SpeakerDiarizationConstraint> speakerConstraint{};
    // None: the saved mode (raw when never saved or unknown).
    std::optional<Dictation::ProcessingMode> processingMode{};
    // None: the saved quality (m4a unless "best_available").
    std::optional<YouTubeAudioQuality> mediaAudioQuality{};
    // None: the saved choice (kept when never saved).
    std::optional<bool> keepDownloadedAudio{};
    // The results are not saved to the library: downloaded media is never kept.
    bool transient = false;
};

// One transcription run: the speech client on the run's engine, with the
// media links, speaker detection and clean-up the request asks for, and the
// transcription service over them. Ending the run shuts the client down.
class TranscriptionRun {
public:
    ~TranscriptionRun();
    TranscriptionRun(const TranscriptionRun&) = delete;
    TranscriptionRun& operator=(const TranscriptionRun&) = delete;

    [[nodiscard]] TranscriptionService& service() { return *service_; }
    // The engine the run recognises with.
    [[nodiscard]] SpeechEnginePreference speechEngine() const { return modelKey_.engine(); }
    // The folder of the speech models that were missing when the run began:
    // a failure may then be their download's. None when they were there.
    [[nodiscard]] const std::optional<std::filesystem::path>& modelFolderToDownload() const {
        return modelFolderToDownload_;
    }
    // Whether the run's speech models are on this machine now.
    [[nodiscard]] bool speechModelsCached() const;
    // Why speaker detection failed (its error's message) since the last call;
    // none when it did not. The service goes on without speakers when
    // detection fails, so a caller asks this after each transcription.
    [[nodiscard]] std::optional<std::string> takeSpeakerDetectionFailure();

    // What a speaker-detection service of a run records: the message of its
    // last failure (cancellations are not failures).
    struct SpeakerDetectionOutcome;

private:
    friend class AppStack;
    TranscriptionRun() = default;

    std::shared_ptr<STTClient> client_;
    std::unique_ptr<TranscriptionService> service_;
    std::optional<std::filesystem::path> modelFolderToDownload_;
    SpeechEngineVariantKey modelKey_ = SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v3);
    std::shared_ptr<const SpeechEngineRegistry> engines_;
    std::shared_ptr<SpeakerDetectionOutcome> speakerDetection_;
};

class AppStack {
public:
    struct Options {
        // The database file; none: the application's.
        std::optional<std::filesystem::path> databasePath{};
        // The recognizer families; none: `SpeechEngineRegistry::standard()`.
        std::shared_ptr<const SpeechEngineRegistry> engines{};
        // The machine's memory, as the engine choice reads it; none: what the
        // system reports.
        std::function<std::uint64_t()> physicalMemoryBytes{};
        // Told the name of each service as it is built.
        std::function<void(std::string_view service)> onServiceBuilt{};
    };

    // The application's database and recognizer families.
    AppStack();
    explicit AppStack(Options options);
    ~AppStack();
    AppStack(const AppStack&) = delete;
    AppStack& operator=(const AppStack&) = delete;

    // The application's preferences.
    [[nodiscard]] platform::PreferencesDomain defaults();
    // Creates the application folders, then opens the database, creating and
    // migrating it.
    [[nodiscard]] std::shared_ptr<DatabaseQueue> database();
    [[nodiscard]] std::shared_ptr<DictationRepository> dictationRepository();
    [[nodiscard]] std::shared_ptr<TranscriptionRepository> transcriptionRepository();
    // The transcriptions as the library shows them: texts follow the user's
    // speaker corrections.
    [[nodiscard]] std::shared_ptr<TranscriptionRepository> transcriptionLibrary();
    [[nodiscard]] std::shared_ptr<SegmentRepository> segmentRepository();
    [[nodiscard]] std::shared_ptr<CustomWordRepository> customWordRepository();
    [[nodiscard]] std::shared_ptr<TextSnippetRepository> textSnippetRepository();
    [[nodiscard]] std::shared_ptr<const SpeechEngineRegistry> speechEngines() const { return engines_; }

    // The engine of a run (see SpeechEngineChoice.hpp); builds nothing.
    [[nodiscard]] SpeechEngineChoice chooseSpeechEngine(const SpeechEngineRequest& request);
    // A transcription run on the library of this stack; every run builds
    // its own speech client.
    [[nodiscard]] std::unique_ptr<TranscriptionRun> transcriptionRun(const TranscriptionRunRequest& request);

    // The names of the services built so far, in the order they were built:
    // "database", "dictationRepository", "transcriptionRepository",
    // "transcriptionLibrary", "segmentRepository", "customWordRepository",
    // "textSnippetRepository", "speechClient", "transcriptionService".
    [[nodiscard]] const std::vector<std::string>& builtServices() const { return built_; }

private:
    void built(std::string_view service);

    const Options options_;
    const std::shared_ptr<const SpeechEngineRegistry> engines_;
    std::vector<std::string> built_;
    std::optional<platform::PreferencesDomain> defaults_;
    std::unique_ptr<DatabaseManager> database_;
    std::shared_ptr<DictationRepository> dictations_;
    std::shared_ptr<TranscriptionRepository> transcriptions_;
    std::shared_ptr<TranscriptionRepository> library_;
    std::shared_ptr<SegmentRepository> segments_;
    std::shared_ptr<CustomWordRepository> customWords_;
    std::shared_ptr<TextSnippetRepository> snippets_;
};

}  // namespace tolvane
