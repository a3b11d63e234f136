#pragma once
// The transcription service over a real migrated database in a temporary
// state folder, with scripted collaborators where a test needs to reach a
// timing or failure edge: a recogniser that answers a scripted result (and
// can act on the database while it "recognises"), an audio processor that
// writes a small file and records it, metadata and thumbnails fakes, and a
// capture of telemetry and of the service's log lines.

#include "base/BackgroundTasks.hpp"
#include "base/Error.hpp"
#include "core/capture/AudioProcessorProtocol.hpp"
#include "core/media/MediaMetadataExtractor.hpp"
#include "core/media/ThumbnailCacheService.hpp"
#include "core/stt/STTTranscribing.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "core/text/TextSnippetRepository.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "core/transcription/TranscriptionService.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/support/CapturingTelemetry.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::testing {

// Writes a small file into the scratch folder for every conversion and
// remembers it; or fails as told.
class RecordingAudioProcessor final : public AudioProcessorProtocol {
public:
    explicit RecordingAudioProcessor(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::function<void()> failure;

    std::filesystem::path convert(const std::filesystem::path&, std::optional<std::int64_t> audioTrackOrdinal,
                                  std::stop_token) override {
        if (failure) failure();
        std::lock_guard lock(mutex_);
        ordinals_.push_back(audioTrackOrdinal);
        std::filesystem::path output = folder_ / (UUID().uuidString() + ".wav");
        std::ofstream(output) << "audio";
        outputs_.push_back(output);
        return output;
    }
    std::filesystem::path convert(const std::filesystem::path& fileURL, std::stop_token stop) override {
        return convert(fileURL, std::nullopt, std::move(stop));
    }
    // No microphone here.
    void startCapture() override { throw AudioProcessorError::microphoneNotAvailable(); }
    std::filesystem::path stopCapture() override { throw AudioProcessorError::recordingFailed("Not recording"); }
    float audioLevel() override { return 0; }
    bool isRecording() override { return false; }
    std::optional<RecordingDeviceInfo> recordingDeviceInfo() override { return std::nullopt; }
    std::vector<std::filesystem::path> outputs() const {
        std::lock_guard lock(mutex_);
        return outputs_;
    }
    std::vector<std::optional<std::int64_t>> ordinals() const {
        std::lock_guard lock(mutex_);
        return ordinals_;
    }

private:
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> outputs_;
    std::vector<std::optional<std::int64_t>> ordinals_;
};

// Answers `result` (words from the text, 500 ms apart) after reporting the
// given progress pairs; `during` runs in the middle, `failure` instead of answering.
class ScriptedTranscriber : public STTTranscribing {
public:
    using STTTranscribing::transcribe;

    STTResult result;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    std::function<void()> during;
    std::function<void()> failure;
    std::atomic<int> calls{0};

    void setText(const std::string& text) {
        result.text = text;
        result.words.clear();
        std::int64_t start = 0;
        std::string word;
        const auto flush = [&] {
            if (word.empty()) return;
            result.words.push_back({word, start, start + 400, 0.9});
            start += 500;
            word.clear();
        };
        for (const char c : text) {
            if (c == ' ' || c == '\n') {
                flush();
            } else {
                word.push_back(c);
            }
        }
        flush();
    }

    STTResult transcribe(const std::string&, STTJobKind, const STTProgressCallback& onProgress,
                         std::stop_token) override {
        ++calls;
        for (const auto& [done, total] : reports) {
            if (onProgress) onProgress(done, total);
        }
        if (during) during();
        if (failure) failure();
        return result;
    }
};

class FakeMetadata final : public MediaMetadataExtracting {
public:
    MediaMetadata answer;
    std::atomic<int> calls{0};
    MediaMetadata metadata(const std::filesystem::path&) override {
        ++calls;
        return answer;
    }
};

class FakeThumbnails final : public ThumbnailCaching {
public:
    std::optional<std::filesystem::path> cachedThumbnail(const UUID&) override { return std::nullopt; }
    std::filesystem::path cacheThumbnailData(const std::vector<std::uint8_t>& data, const UUID& id) override {
        std::lock_guard lock(mutex_);
        cached_.emplace_back(id, data);
        return "/thumb.jpg";
    }
    std::filesystem::path downloadThumbnail(std::string_view, const UUID&, std::stop_token) override {
        return "/thumb.jpg";
    }
    std::filesystem::path extractVideoFrame(std::string_view source, const UUID& id) override {
        std::lock_guard lock(mutex_);
        extracted_.emplace_back(std::string(source), id);
        return "/thumb.jpg";
    }
    void deleteThumbnail(const UUID&) override {}

    std::vector<std::pair<UUID, std::vector<std::uint8_t>>> cached() const {
        std::lock_guard lock(mutex_);
        return cached_;
    }
    std::vector<std::pair<std::string, UUID>> extracted() const {
        std::lock_guard lock(mutex_);
        return extracted_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<UUID, std::vector<std::uint8_t>>> cached_;
    std::vector<std::pair<std::string, UUID>> extracted_;
};

class TranscriptionServiceFixture : public ::testing::Test {
protected:
    TranscriptionServiceFixture() { Telemetry::configure(telemetry); }
    ~TranscriptionServiceFixture() override {
        background.drain(std::chrono::seconds(30));
        Telemetry::configure(std::make_shared<NoOpTelemetryService>());
    }

    // The service over the fixture's collaborators; `adjust` changes them first.
    std::unique_ptr<TranscriptionService> makeService(
        const std::function<void(TranscriptionServiceDependencies&, TranscriptionServiceSettings&)>& adjust = {}) {
        TranscriptionServiceDependencies dependencies{
            .audioProcessor = processor,
            .sttTranscriber = transcriber,
            .transcriptionRepo = repository,
            .segmentRepo = segments,
            .customWordRepo = customWords,
            .snippetRepo = snippets,
            .mediaMetadataExtractor = metadata,
            .thumbnailCache = thumbnails,
            .backgroundTasks = &background,
        };
        TranscriptionServiceSettings settings;
        if (adjust) adjust(dependencies, settings);
        return std::make_unique<TranscriptionService>(std::move(dependencies), std::move(settings));
    }

    // An existing file of that name in the fixture's folder.
    std::filesystem::path mediaFile(const std::string& name) const {
        const auto path = state.root() / "media" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "media bytes";
        return path;
    }

    // Runs SQL on the database, e.g. to install a failing trigger.
    void execute(const std::string& sql) {
        manager.dbQueue()->write([&](Database& db) { db.execute(sql); });
    }

    TempState state;
    DatabaseManager manager{state.root() / "tolvane.db"};
    std::shared_ptr<TranscriptionRepository> repository = std::make_shared<TranscriptionRepository>(manager.dbQueue());
    std::shared_ptr<SegmentRepository> segments = std::make_shared<SegmentRepository>(manager.dbQueue());
    std::shared_ptr<CustomWordRepository> customWords = std::make_shared<CustomWordRepository>(manager.dbQueue());
    std::shared_ptr<TextSnippetRepository> snippets = std::make_shared<TextSnippetRepository>(manager.dbQueue());
    std::shared_ptr<RecordingAudioProcessor> processor = std::make_shared<RecordingAudioProcessor>(state.tmp());
    std::shared_ptr<ScriptedTranscriber> transcriber = std::make_shared<ScriptedTranscriber>();
    std::shared_ptr<FakeMetadata> metadata = std::make_shared<FakeMetadata>();
    std::shared_ptr<FakeThumbnails> thumbnails = std::make_shared<FakeThumbnails>();
    std::shared_ptr<CapturingTelemetry> telemetry = std::make_shared<CapturingTelemetry>();
    platform::ScopedLogCapture logs{platform::LogLevel::info};
    BackgroundTasks background;
};

}  // namespace tolvane::testing
