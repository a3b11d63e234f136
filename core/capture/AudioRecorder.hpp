#pragma once
// The dictation microphone recorder. While the user dictates it writes the
// microphone, converted to 16 kHz mono 32-bit float, into a new WAV file in
// the scratch folder, meters the level, counts what arrived for a health
// report and hands each converted block to an optional live sink. It owns no
// engine: it subscribes to the shared microphone stream for one recording.
// With instant dictation on it also keeps a passive "warm" subscription that
// fills a one-second pre-roll ring, whose newest 0.45 s begin the next
// recording.
//
//     auto recorder = AudioRecorder::make({.sharedStream = stream});
//     recorder->start();
//     ...
//     std::filesystem::path wav = recorder->stop();   // the caller owns the file
//
// Public operations hold one mutex and release it across every wait (the
// subscription, the retry pause, the first-buffer wait, the unsubscribe),
// re-reading state and generations afterwards. Each recording keeps its file,
// counters, metrics, generation and sink in one object of its own, captured
// by its callbacks and read by its own stop, so that a start accepted while a
// stop waits cannot disturb the stopped recording's figures. Buffers are
// converted and written on the queue "com.tolvane.audio-recorder.shared-processing";
// the watchdogs run on "com.tolvane.audio-recorder.diagnostics". Every timer
// runs on the injected clock; detached work runs in `BackgroundTasks`.

#include "base/Clock.hpp"
#include "base/SerialQueue.hpp"
#include "core/capture/AudioProcessorError.hpp"
#include "core/capture/CaptureQueueTimers.hpp"
#include "core/capture/DictationBufferConversion.hpp"
#include "core/capture/DictationCaptureRecords.hpp"
#include "core/capture/SharedMicrophoneStream.hpp"
#include "platform/log/Logger.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tolvane {

class AudioRecorder : public std::enable_shared_from_this<AudioRecorder> {
public:
    using Seconds = std::chrono::duration<double>;

    struct Configuration {
        std::shared_ptr<SharedMicrophoneStream> sharedStream{};
        // Whether the microphone may be used; null: the capture layer's
        // authorisation answers "authorized" (3).
        std::function<bool()> permissionProvider{};
        // Whether the current input is Bluetooth (warm capture only); null: never.
        std::function<bool()> isBluetoothInputProvider{};
        // Negative values count as 0.
        Seconds warmCaptureRefreshDebounce{0};
        // Uptime, pauses and timers; the system clock when null.
        std::shared_ptr<Clock> clock{};
    };

    static constexpr double outputSampleRate = 16'000;
    static constexpr std::int64_t preRollCapacitySamples = 16'000;
    static constexpr std::int64_t preRollSamples = 7'200;
    static constexpr std::int64_t minimumUsableSamples = 4'800;

    [[nodiscard]] static std::shared_ptr<AudioRecorder> make(Configuration configuration);
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    [[nodiscard]] float audioLevel() const { return audioLevel_.load(); }
    [[nodiscard]] bool isRecording() const { return recording_.load(); }
    // This recorder reports no device details.
    [[nodiscard]] std::optional<RecordingDeviceInfo> deviceInfo() const { return std::nullopt; }
    [[nodiscard]] std::optional<AudioCaptureHealth> lastCaptureHealth() const;

    void setInstantDictationEnabled(bool enabled);
    void refreshInstantDictationWarmCapture();

    // Starts a recording. A start while another is starting or recording
    // cancels `sampleSink` and returns. Throws `AudioProcessorError`, a file
    // error, or `CancellationError` when `stop` is requested.
    void start(std::optional<DictationAudioSampleSink> sampleSink = std::nullopt, std::stop_token stop = {});
    // The pre-roll of the recording in progress is cut at its stop.
    void discardPreRollForActiveRecording();
    // Ends the recording and returns its WAV file. Throws `AudioProcessorError`.
    std::filesystem::path stop();

    // Cuts the first `frames` frames of a WAV file in place.
    static void removeLeadingFrames(std::int64_t frames, const std::filesystem::path& file);
    // Writes `source` without its first `frames` frames to a new file `destination`.
    static void writeCopy(const std::filesystem::path& source, std::int64_t frames, const std::filesystem::path& destination);
    [[nodiscard]] static std::optional<std::uint64_t> fileSizeBytes(const std::filesystem::path& file);

    // Waits until the recorder's queues ran what was submitted so far (tests).
    void drainQueues();

private:
    struct Recording;
    struct DiagnosticsTimers {
        std::optional<std::uint64_t> firstBufferSeenGeneration;
        std::int64_t armedGeneration = -1;
    };

    explicit AudioRecorder(Configuration configuration);

    // ---- recording
    void clearStartingLocked(std::uint64_t call);
    [[nodiscard]] bool startIsCurrentLocked(std::uint64_t generation, std::uint64_t call) const;
    void cleanupAfterFailedStartLocked(const std::shared_ptr<Recording>& recording);
    void abortStartedCaptureLocked(std::unique_lock<std::mutex>& lock, const SubscriberToken& token,
                                   const std::shared_ptr<Recording>& recording, std::uint64_t generation, const std::string& reason);
    bool waitForFirstBuffer(std::uint64_t generation, Seconds timeout, const std::stop_token& stop);
    void writePreRollSamples(Recording& recording, const std::vector<float>& samples);
    SharedMicrophoneStream::BufferHandler makeRecordingHandler(const std::shared_ptr<Recording>& recording);
    void processBuffer(const std::shared_ptr<Recording>& recording, const SharedPcmBuffer& buffer, bool vpioEngaged);
    void logTapError(const std::string& message);
    void endSink(Recording& recording, bool finished);
    void raiseSessionGeneration();
    void resetDiagnosticsTimers();
    [[nodiscard]] std::uint64_t sessionGeneration() const { return sessionGeneration_.load(); }

    // ---- watchdogs
    void armCaptureDiagnostics(const std::shared_ptr<Recording>& recording);
    void scheduleFirstBufferTimeout(const std::shared_ptr<Recording>& recording);
    void scheduleCaptureHeartbeat(const std::shared_ptr<Recording>& recording);

    // ---- warm capture
    void startWarmCaptureIfNeeded();
    void startWarmCaptureIfNeededLocked(std::unique_lock<std::mutex>& lock);
    void stopWarmCaptureLocked(std::unique_lock<std::mutex>& lock);
    void clearPreRoll(bool fullForm);
    void handleWarmCaptureEngineDeath();
    void appendPreRollBuffer(const SharedPcmBuffer& buffer, std::int64_t generation, bool extractVPIOChannelZero);
    void startWarmCaptureDetached();
    void setPreRollAccepting(bool accepting);
    [[nodiscard]] std::int64_t preRollGeneration() const;

    const platform::Logger logger_;
    const std::function<bool()> permissionProvider_;
    const std::function<bool()> isBluetoothInputProvider_;
    const Seconds warmCaptureRefreshDebounce_;
    const std::shared_ptr<SharedMicrophoneStream> sharedStream_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<SerialQueue> sharedProcessingQueue_;
    const std::shared_ptr<SerialQueue> diagnosticsQueue_;
    CaptureQueueTimers timers_;

    // ---- under mutex_
    mutable std::mutex mutex_;
    std::shared_ptr<Recording> current_;
    std::optional<SubscriberToken> sharedSubscriberToken_;
    std::optional<SubscriberToken> warmSubscriberToken_;
    bool warmCaptureStartInFlight_ = false;
    bool warmCaptureStartPending_ = false;
    std::int64_t warmCaptureLifecycleGeneration_ = 0;
    std::int64_t warmRefreshGeneration_ = 0;
    bool instantDictationEnabled_ = false;
    bool starting_ = false;
    std::optional<std::uint64_t> recordingStartedAt_;  // uptime nanoseconds
    std::optional<AudioCaptureHealth> lastCaptureHealth_;
    bool discardPreRollRequested_ = false;
    std::uint64_t startCallGeneration_ = 0;

    // ---- read without mutex_
    std::atomic<bool> recording_{false};
    std::atomic<float> audioLevel_{0};
    std::atomic<std::uint64_t> sessionGeneration_{0};

    mutable std::mutex timersMutex_;  // guards the two members below
    std::condition_variable firstBufferChanged_;
    DiagnosticsTimers diagnosticsTimers_;

    mutable std::mutex preRollMutex_;  // guards the ring, the flag and the generation below
    DictationPreRollRingBuffer preRollBuffer_{preRollCapacitySamples};
    bool preRollAcceptingSamples_ = false;
    std::int64_t preRollCaptureGeneration_ = 0;
    TapConverterCache preRollConverterCache_;  // on sharedProcessingQueue_ only
};

}  // namespace tolvane
