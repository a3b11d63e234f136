#include "core/capture/AudioRecorder.hpp"

#include "base/BackgroundTasks.hpp"
#include "base/NumberText.hpp"
#include "base/Task.hpp"
#include "base/UUID.hpp"
#include "core/capture/AudioCaptureDiagnostics.hpp"
#include "core/foundation/ModuleDefaults.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFileWriter.hpp"
#include "platform/capture/AudioCapture.hpp"
#include "platform/fs/FileSystem.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace tolvane {

namespace {

std::shared_ptr<SerialQueue> audioRecorderQueue(std::string_view property) {
    const auto identity = serialQueueIdentity("AudioRecorder", property);
    if (!identity) fatal("no queue identity for AudioRecorder." + std::string(property));
    return std::make_shared<SerialQueue>(*identity);
}

const platform::AudioFormat& dictationOutputFormat() {
    static const platform::AudioFormat format{platform::AudioCommonFormat::pcmFormatFloat32, AudioRecorder::outputSampleRate, 1, false};
    return format;
}

std::string recorderFixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

const char* recorderFlag(bool value) { return value ? "true" : "false"; }

void recorderRemoveFile(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

template <class F>
void recorderDetached(const char* name, std::weak_ptr<AudioRecorder> weak, F work) {
    BackgroundTasks::shared().run(name, [weak, work = std::move(work)]() mutable {
        if (const auto self = weak.lock()) work(*self);
    });
}

}  // namespace

// What one recording owns: captured by its callbacks and read by its own stop.
struct AudioRecorder::Recording {
    struct Metrics {
        std::int64_t inputBufferCount = 0;
        std::int64_t outputBufferCount = 0;
        std::int64_t inputFrameCount = 0;
        float maxRMS = 0;
        float maxAudioLevel = 0;
        std::int64_t nonSilentBufferCount = 0;
        std::int64_t missingFloatChannelDataBufferCount = 0;
        std::int64_t invalidFormatBufferCount = 0;
        bool noBufferTimeoutFired = false;
    };

    std::uint64_t generation = 0;
    std::filesystem::path url;
    std::optional<DictationAudioSampleSink> sink;

    std::mutex mutex;  // guards the members below
    std::unique_ptr<platform::AudioFileWriter> file;
    std::int64_t sampleCounter = 0;
    Metrics metrics;
    bool tapErrorLogged = false;
    bool firstBufferLogged = false;
    std::int64_t preRollFramesWritten = 0;
    bool sinkEnded = false;

    TapConverterCache converterCache;  // on the processing queue only

    void closeFile() {
        std::unique_ptr<platform::AudioFileWriter> closing;
        {
            std::lock_guard lock(mutex);
            closing = std::move(file);
        }
        if (!closing) return;
        try {
            closing->close();  // the final header
        } catch (const std::exception&) {
        }
    }
};

// ---------------------------------------------------------------- creation and queries

std::shared_ptr<AudioRecorder> AudioRecorder::make(Configuration configuration) {
    return std::shared_ptr<AudioRecorder>(new AudioRecorder(std::move(configuration)));
}

AudioRecorder::AudioRecorder(Configuration configuration)
    : logger_(makeModuleLogger("AudioRecorder")),
      permissionProvider_(configuration.permissionProvider ? configuration.permissionProvider : [] {
          return platform::audioCaptureBackend()->authorizationStatus() == platform::AudioAuthorizationStatus::authorized;
      }),
      isBluetoothInputProvider_(configuration.isBluetoothInputProvider ? configuration.isBluetoothInputProvider : [] { return false; }),
      warmCaptureRefreshDebounce_(configuration.warmCaptureRefreshDebounce.count() > 0 ? configuration.warmCaptureRefreshDebounce
                                                                                       : Seconds(0)),
      sharedStream_(std::move(configuration.sharedStream)),
      clock_(configuration.clock ? configuration.clock : Clock::system()),
      sharedProcessingQueue_(audioRecorderQueue("sharedProcessingQueue")),
      diagnosticsQueue_(audioRecorderQueue("diagnosticsQueue")),
      timers_(clock_) {
    if (!sharedStream_) fatal("AudioRecorder needs a shared microphone stream");
}

AudioRecorder::~AudioRecorder() { releaseCaptureQueues({sharedProcessingQueue_, diagnosticsQueue_}); }

std::optional<AudioCaptureHealth> AudioRecorder::lastCaptureHealth() const {
    std::lock_guard lock(mutex_);
    return lastCaptureHealth_;
}

void AudioRecorder::drainQueues() {
    sharedProcessingQueue_->sync([] {});
    diagnosticsQueue_->sync([] {});
}

void AudioRecorder::raiseSessionGeneration() {
    {
        std::lock_guard lock(timersMutex_);
        ++sessionGeneration_;
    }
    firstBufferChanged_.notify_all();
}

void AudioRecorder::resetDiagnosticsTimers() {
    std::lock_guard lock(timersMutex_);
    diagnosticsTimers_ = DiagnosticsTimers{};
}

void AudioRecorder::setPreRollAccepting(bool accepting) {
    std::lock_guard lock(preRollMutex_);
    preRollAcceptingSamples_ = accepting;
}

std::int64_t AudioRecorder::preRollGeneration() const {
    std::lock_guard lock(preRollMutex_);
    return preRollCaptureGeneration_;
}

void AudioRecorder::endSink(Recording& recording, bool finished) {
    if (!recording.sink) return;
    // Every `onSamples` of the recording has run before its end is told.
    if (!sharedProcessingQueue_->isCurrent()) sharedProcessingQueue_->sync([] {});
    {
        std::lock_guard lock(recording.mutex);
        if (recording.sinkEnded) return;
        recording.sinkEnded = true;
    }
    const auto& callback = finished ? recording.sink->onFinish : recording.sink->onCancel;
    if (callback) callback();
}

// ---------------------------------------------------------------- start

void AudioRecorder::clearStartingLocked(std::uint64_t call) {
    if (startCallGeneration_ == call) starting_ = false;
}

bool AudioRecorder::startIsCurrentLocked(std::uint64_t generation, std::uint64_t call) const {
    return sessionGeneration() == generation && starting_ && startCallGeneration_ == call;
}

void AudioRecorder::start(std::optional<DictationAudioSampleSink> sampleSink, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (recording_.load() || starting_) {
        lock.unlock();
        if (sampleSink && sampleSink->onCancel) sampleSink->onCancel();
        return;
    }
    starting_ = true;
    const std::uint64_t call = ++startCallGeneration_;
    auto failBeforeFile = [&](auto&& error) {
        clearStartingLocked(call);
        lock.unlock();
        if (sampleSink && sampleSink->onCancel) sampleSink->onCancel();
        throw error;
    };

    const int status = static_cast<int>(platform::audioCaptureBackend()->authorizationStatus());
    AudioCaptureDiagnostics::append("dictation_capture_start permission_status=" + std::to_string(status));
    if (!permissionProvider_()) {
        AudioCaptureDiagnostics::append("dictation_capture_start_denied");
        failBeforeFile(AudioProcessorError::microphonePermissionDenied());
    }

    auto recording = std::make_shared<Recording>();
    recording->sink = sampleSink;
    try {
        recording->url = platform::scratchFolder() / (UUID().uuidString() + ".wav");
        platform::AudioWriterSettings settings;
        settings.fileType = platform::AudioFileType::wav;
        settings.sampleRate = outputSampleRate;
        settings.channelCount = 1;
        settings.wavSampleFormat = platform::AudioCommonFormat::pcmFormatFloat32;
        recording->file = platform::AudioFileWriter::create(recording->url, settings, platform::AudioFileCreation::exclusive);
    } catch (...) {
        clearStartingLocked(call);
        lock.unlock();
        if (sampleSink && sampleSink->onCancel) sampleSink->onCancel();
        throw;
    }

    lastCaptureHealth_.reset();
    discardPreRollRequested_ = false;
    setPreRollAccepting(false);
    sharedProcessingQueue_->sync([] {});
    {
        std::lock_guard preRollLock(preRollMutex_);
        ++preRollCaptureGeneration_;
    }
    sharedProcessingQueue_->sync([this] { preRollConverterCache_ = TapConverterCache{}; });
    std::vector<float> preRoll;
    if (instantDictationEnabled_) {
        std::lock_guard preRollLock(preRollMutex_);
        preRoll = preRollBuffer_.suffix(preRollSamples);
        preRollBuffer_.reset();
    }

    auto failWithCleanup = [&](std::exception_ptr error) {
        cleanupAfterFailedStartLocked(recording);
        clearStartingLocked(call);
        lock.unlock();
        endSink(*recording, false);
        std::rethrow_exception(error);
    };

    if (!preRoll.empty()) {
        try {
            writePreRollSamples(*recording, preRoll);
        } catch (...) {
            failWithCleanup(std::current_exception());
        }
        if (recording->sink && recording->sink->onSamples) recording->sink->onSamples(preRoll);
    }

    const std::uint64_t generation = sessionGeneration();
    recording->generation = generation;
    AudioCaptureDiagnostics::append("dictation_capture_starting");

    const std::weak_ptr<AudioRecorder> weakSelf = weak_from_this();
    auto onEngineDeath = [weakSelf] {
        if (const auto self = weakSelf.lock()) self->raiseSessionGeneration();
    };
    const auto handler = makeRecordingHandler(recording);
    std::optional<SubscriberToken> token;
    for (int attempt = 1; !token; ++attempt) {
        lock.unlock();
        std::exception_ptr failure;
        try {
            token = sharedStream_->subscribe(false, true, onEngineDeath, handler);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (!failure) break;
        if (isCancellation(failure)) failWithCleanup(failure);
        if (!startIsCurrentLocked(generation, call)) {
            AudioCaptureDiagnostics::append("dictation_capture_start_aborted reason=\"interrupted_during_subscribe\"");
            failWithCleanup(std::make_exception_ptr(AudioProcessorError::recordingFailed("interrupted during subscribe")));
        }
        bool subscribeError = false;
        try {
            std::rethrow_exception(failure);
        } catch (const SubscribeError&) {
            subscribeError = true;
        } catch (...) {
        }
        if (attempt == 1 && subscribeError) {
            AudioCaptureDiagnostics::append("dictation_capture_start_retry attempt=2 reason=engine_start_failed " +
                                            AudioCaptureDiagnostics::errorFields(failure));
            lock.unlock();
            clock_->sleep(std::chrono::milliseconds(100));
            lock.lock();
            if (stop.stop_requested()) failWithCleanup(std::make_exception_ptr(CancellationError()));
            continue;
        }
        AudioCaptureDiagnostics::append("dictation_capture_start_failed " + AudioCaptureDiagnostics::errorFields(failure));
        failWithCleanup(std::make_exception_ptr(AudioProcessorError::inputUnavailable(AudioCaptureProblem::engineStartFailed)));
    }

    if (sessionGeneration() != generation || !starting_ || recording_.load()) {
        const auto stream = sharedStream_;
        const SubscriberToken stale = *token;
        BackgroundTasks::shared().run("dictation unsubscribe", [stream, stale] { stream->unsubscribe(stale); });
        AudioCaptureDiagnostics::append("dictation_capture_start_aborted reason=\"interrupted_during_subscribe\"");
        failWithCleanup(std::make_exception_ptr(AudioProcessorError::recordingFailed("interrupted during subscribe")));
    }

    // Commit.
    current_ = recording;
    recording_ = true;
    recordingStartedAt_ = clock_->uptimeNanoseconds();
    sharedSubscriberToken_ = token;
    const auto format = sharedStream_->inputFormat();
    AudioCaptureDiagnostics::append("dictation_capture_engine_started file_created=true " +
                                    AudioCaptureDiagnostics::defaultInputDeviceSummary() +
                                    " sr=" + numberText(format ? format->sampleRate : 0.0) +
                                    " ch=" + std::to_string(format ? format->channelCount : 0));
    logger_.info("dictation_capture_started");
    armCaptureDiagnostics(recording);

    lock.unlock();
    const bool received = waitForFirstBuffer(generation, Seconds(2.0), stop);
    lock.lock();
    if (received) {
        clearStartingLocked(call);
        return;
    }
    clearStartingLocked(call);
    abortStartedCaptureLocked(lock, *token, recording, generation, "no_first_buffer");
    if (stop.stop_requested()) throw CancellationError();
    throw AudioProcessorError::inputUnavailable(AudioCaptureProblem::noInputBuffers);
}

void AudioRecorder::writePreRollSamples(Recording& recording, const std::vector<float>& samples) {
    const auto n = static_cast<std::uint32_t>(samples.size());
    if (n == 0) return;
    auto buffer = platform::PcmBuffer::make(dictationOutputFormat(), n);
    if (!buffer || !buffer->floatChannelData(0)) return;
    buffer->setFrameLength(n);
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    {
        std::lock_guard lock(recording.mutex);
        recording.file->write(*buffer);
        recording.preRollFramesWritten = n;
        recording.sampleCounter += n;
        ++recording.metrics.outputBufferCount;
    }
    AudioCaptureDiagnostics::append("dictation_capture_preroll_prepend sample_count=" + std::to_string(n) +
                                    " duration_s=" + recorderFixed(n / outputSampleRate, 3));
}

void AudioRecorder::cleanupAfterFailedStartLocked(const std::shared_ptr<Recording>& recording) {
    recording->closeFile();
    recorderRemoveFile(recording->url);
    if (instantDictationEnabled_) {
        {
            std::lock_guard lock(preRollMutex_);
            ++preRollCaptureGeneration_;
            preRollBuffer_.reset();
            preRollAcceptingSamples_ = warmSubscriberToken_.has_value();
        }
        sharedProcessingQueue_->sync([this] { preRollConverterCache_ = TapConverterCache{}; });
    }
}

void AudioRecorder::abortStartedCaptureLocked(std::unique_lock<std::mutex>& lock, const SubscriberToken& token,
                                              const std::shared_ptr<Recording>& recording, std::uint64_t generation,
                                              const std::string& reason) {
    const bool tokenMatches = sharedSubscriberToken_ && *sharedSubscriberToken_ == token;
    if (!(sessionGeneration() == generation || (tokenMatches && recording_.load()))) return;
    sharedSubscriberToken_.reset();
    current_.reset();
    recordingStartedAt_.reset();
    recording_ = false;
    audioLevel_ = 0;
    {
        std::lock_guard preRollLock(preRollMutex_);
        ++preRollCaptureGeneration_;
        preRollBuffer_.reset();
    }
    sharedProcessingQueue_->sync([this] { preRollConverterCache_ = TapConverterCache{}; });
    if (instantDictationEnabled_) {
        setPreRollAccepting(warmSubscriberToken_.has_value());
        if (!warmSubscriberToken_) startWarmCaptureDetached();
    }
    // A watchdog block already due runs before the generations move on.
    diagnosticsQueue_->sync([] {});
    raiseSessionGeneration();
    resetDiagnosticsTimers();
    sharedProcessingQueue_->sync([] {});
    AudioCaptureDiagnostics::append("dictation_capture_start_failed reason=" + reason);
    lock.unlock();
    endSink(*recording, false);
    sharedStream_->unsubscribe(token);
    recording->closeFile();
    recorderRemoveFile(recording->url);
    lock.lock();
}

bool AudioRecorder::waitForFirstBuffer(std::uint64_t generation, Seconds timeout, const std::stop_token& stop) {
    // Shared with the timer, which may still be finishing after the wait ended.
    const auto timedOut = std::make_shared<bool>(false);
    auto timer = clock_->start("dictation_first_buffer_wait", std::chrono::duration_cast<Clock::Duration>(timeout), [this, timedOut] {
        {
            std::lock_guard lock(timersMutex_);
            *timedOut = true;
        }
        firstBufferChanged_.notify_all();
    });
    std::stop_callback onStop(stop, [this] {
        std::lock_guard lock(timersMutex_);
        firstBufferChanged_.notify_all();
    });
    bool seen = false;
    {
        std::unique_lock lock(timersMutex_);
        firstBufferChanged_.wait(lock, [&] {
            return *timedOut || stop.stop_requested() || diagnosticsTimers_.firstBufferSeenGeneration == generation ||
                   sessionGeneration_.load() != generation || !recording_.load();
        });
        seen = diagnosticsTimers_.firstBufferSeenGeneration == generation;
    }
    timer->cancel();
    return seen && !stop.stop_requested();
}

// ---------------------------------------------------------------- buffers

SharedMicrophoneStream::BufferHandler AudioRecorder::makeRecordingHandler(const std::shared_ptr<Recording>& recording) {
    const std::weak_ptr<AudioRecorder> weakSelf = weak_from_this();
    return [weakSelf, recording](const platform::PcmBuffer& buffer, const platform::AudioTime&) {
        const auto self = weakSelf.lock();
        if (!self || self->sessionGeneration() != recording->generation) return;
        const bool vpioEngaged = self->sharedStream_->diagnostics().vpioEngaged;
        auto copy = copyPCMBufferForAsyncUse(buffer);
        if (!copy) {
            std::lock_guard lock(recording->mutex);
            ++recording->metrics.invalidFormatBufferCount;
            return;
        }
        self->sharedProcessingQueue_->async([weakSelf, recording, copy = std::move(copy), vpioEngaged] {
            if (const auto recorder = weakSelf.lock()) recorder->processBuffer(recording, copy, vpioEngaged);
        });
    };
}

void AudioRecorder::processBuffer(const std::shared_ptr<Recording>& recording, const SharedPcmBuffer& buffer, bool vpioEngaged) {
    if (sessionGeneration() != recording->generation) return;
    const std::uint32_t originalChannels = buffer->format().channelCount;
    const auto mono = vpioEngaged ? extractChannelZero(buffer) : downmixChannelsToMono(buffer);
    auto& rec = *recording;
    if (!mono) {
        std::lock_guard lock(rec.mutex);
        ++rec.metrics.invalidFormatBufferCount;
        return;
    }
    const std::uint32_t frames = mono->frameLength();
    const float* samples = mono->floatChannelData(0);
    bool firstBuffer = false;
    {
        std::lock_guard lock(rec.mutex);
        ++rec.metrics.inputBufferCount;
        rec.metrics.inputFrameCount += frames;
        if (samples && frames > 0) {
            double sum = 0;
            const std::size_t stride = mono->stride();
            for (std::uint32_t i = 0; i < frames; ++i) sum += double(samples[i * stride]) * samples[i * stride];
            const auto rms = static_cast<float>(std::sqrt(sum / frames));
            const float level = std::min(rms * 5.0F, 1.0F);
            audioLevel_ = 0.7F * level + 0.3F * audioLevel_.load();
            rec.metrics.maxRMS = std::max(rec.metrics.maxRMS, rms);
            rec.metrics.maxAudioLevel = std::max(rec.metrics.maxAudioLevel, level);
            if (level >= AudioCaptureHealth::silentInputMaximumLevel) ++rec.metrics.nonSilentBufferCount;
        } else {
            ++rec.metrics.missingFloatChannelDataBufferCount;
        }
        if (!rec.firstBufferLogged) {
            rec.firstBufferLogged = true;
            firstBuffer = true;
        }
    }
    const auto& format = mono->format();
    if (firstBuffer) {
        {
            std::lock_guard lock(timersMutex_);
            diagnosticsTimers_.firstBufferSeenGeneration = rec.generation;
        }
        firstBufferChanged_.notify_all();
        AudioCaptureDiagnostics::appendAsync(
            "dictation_capture_first_buffer sr=" + numberText(format.sampleRate) + " ch=" + std::to_string(format.channelCount) +
            " original_ch=" + std::to_string(originalChannels) + " common_format=" +
            std::to_string(platform::commonFormatCode(format.commonFormat)) + " interleaved=" + recorderFlag(format.interleaved) +
            " frames=" + std::to_string(frames) + " has_float_data=" + recorderFlag(samples != nullptr));
    }
    if (!(format.sampleRate > 0) || format.channelCount == 0) {
        std::lock_guard lock(rec.mutex);
        ++rec.metrics.invalidFormatBufferCount;
        return;
    }
    const auto result = convertDictationBuffer(*mono, dictationOutputFormat(), rec.converterCache);
    if (result.kind == DictationBufferConversionResult::Kind::failed) {
        bool report = false;
        {
            std::lock_guard lock(rec.mutex);
            report = !std::exchange(rec.tapErrorLogged, true);
        }
        if (report) logTapError(result.message);
        return;
    }
    if (result.kind != DictationBufferConversionResult::Kind::converted || !result.buffer) return;
    if (sessionGeneration() != rec.generation) return;
    const auto& converted = *result.buffer;
    std::optional<std::string> writeError;
    {
        std::lock_guard lock(rec.mutex);
        if (!rec.file) return;
        try {
            rec.file->write(converted);
            rec.sampleCounter += converted.frameLength();
            ++rec.metrics.outputBufferCount;
        } catch (const std::exception& error) {
            if (!std::exchange(rec.tapErrorLogged, true)) writeError = "audio_write_error " + AudioCaptureDiagnostics::errorFields(error);
        }
    }
    if (writeError) {
        logTapError(*writeError);
        return;
    }
    const float* out = converted.floatChannelData(0);
    if (rec.sink && rec.sink->onSamples && converted.frameLength() > 0 && out) {
        rec.sink->onSamples(std::vector<float>(out, out + converted.frameLength()));
    }
}

void AudioRecorder::logTapError(const std::string& message) {
    logger_.error("audio_tap", {{"message", message}});
    AudioCaptureDiagnostics::appendAsync("dictation_capture_tap_error " + message);
}

// ---------------------------------------------------------------- watchdogs

void AudioRecorder::armCaptureDiagnostics(const std::shared_ptr<Recording>& recording) {
    const auto generation = static_cast<std::int64_t>(recording->generation);
    bool scheduleWatchdog = false;
    {
        std::lock_guard lock(timersMutex_);
        if (diagnosticsTimers_.firstBufferSeenGeneration == recording->generation) {
            diagnosticsTimers_.armedGeneration = generation;
        } else {
            diagnosticsTimers_.firstBufferSeenGeneration.reset();
            diagnosticsTimers_.armedGeneration = generation;
            scheduleWatchdog = true;
        }
    }
    if (scheduleWatchdog) scheduleFirstBufferTimeout(recording);
    scheduleCaptureHeartbeat(recording);
}

void AudioRecorder::scheduleFirstBufferTimeout(const std::shared_ptr<Recording>& recording) {
    const std::weak_ptr<AudioRecorder> weakSelf = weak_from_this();
    timers_.schedule(diagnosticsQueue_, "dictation_first_buffer_watchdog", std::chrono::seconds(2), [weakSelf, recording] {
        const auto self = weakSelf.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->timersMutex_);
            if (self->diagnosticsTimers_.armedGeneration != static_cast<std::int64_t>(recording->generation) ||
                self->diagnosticsTimers_.firstBufferSeenGeneration == recording->generation) {
                return;
            }
        }
        if (self->sessionGeneration() != recording->generation) return;
        {
            std::lock_guard lock(recording->mutex);
            recording->metrics.noBufferTimeoutFired = true;
        }
        const auto diagnostics = self->sharedStream_->diagnostics();
        AudioCaptureDiagnostics::append(std::string("dictation_capture_no_buffers_within_timeout isRunning=") +
                                        recorderFlag(diagnostics.engineRunning) + " " +
                                        AudioCaptureDiagnostics::defaultInputDeviceSummary());
    });
}

void AudioRecorder::scheduleCaptureHeartbeat(const std::shared_ptr<Recording>& recording) {
    const std::weak_ptr<AudioRecorder> weakSelf = weak_from_this();
    timers_.schedule(diagnosticsQueue_, "dictation_capture_heartbeat", std::chrono::seconds(5), [weakSelf, recording] {
        const auto self = weakSelf.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->timersMutex_);
            if (self->diagnosticsTimers_.armedGeneration != static_cast<std::int64_t>(recording->generation)) return;
        }
        if (self->sessionGeneration() != recording->generation) return;
        std::int64_t buffers = 0;
        std::int64_t frames = 0;
        {
            std::lock_guard lock(recording->mutex);
            buffers = recording->metrics.inputBufferCount;
            frames = recording->metrics.inputFrameCount;
        }
        const auto diagnostics = self->sharedStream_->diagnostics();
        AudioCaptureDiagnostics::append("dictation_capture_heartbeat input_buffers=" + std::to_string(buffers) +
                                        " input_frames=" + std::to_string(frames) + " isRunning=" +
                                        recorderFlag(diagnostics.engineRunning) + " " +
                                        AudioCaptureDiagnostics::defaultInputDeviceSummary());
        self->scheduleCaptureHeartbeat(recording);
    });
}

// ---------------------------------------------------------------- stop

void AudioRecorder::discardPreRollForActiveRecording() {
    std::lock_guard lock(mutex_);
    if (recording_.load() || starting_) discardPreRollRequested_ = true;
}

std::filesystem::path AudioRecorder::stop() {
    std::unique_lock lock(mutex_);
    if (!recording_.load()) {
        if (starting_) {
            raiseSessionGeneration();
            starting_ = false;
            AudioCaptureDiagnostics::append("dictation_capture_start_cancelled_during_subscribe");
        }
        throw AudioProcessorError::recordingFailed("Not recording");
    }
    std::optional<Task<void>> unsubscribing;
    if (sharedSubscriberToken_) {
        const auto stream = sharedStream_;
        const SubscriberToken token = *sharedSubscriberToken_;
        unsubscribing.emplace([stream, token] { stream->unsubscribe(token); });
        sharedSubscriberToken_.reset();
        sharedProcessingQueue_->sync([] {});
        raiseSessionGeneration();
        resetDiagnosticsTimers();
    }
    const auto recording = std::exchange(current_, nullptr);
    const auto startedAt = std::exchange(recordingStartedAt_, std::nullopt);
    recording_ = false;
    audioLevel_ = 0;
    {
        std::lock_guard preRollLock(preRollMutex_);
        ++preRollCaptureGeneration_;
        preRollBuffer_.reset();
    }
    sharedProcessingQueue_->sync([this] { preRollConverterCache_ = TapConverterCache{}; });
    std::int64_t trim = 0;
    if (discardPreRollRequested_ && recording) {
        std::lock_guard recordingLock(recording->mutex);
        trim = std::max<std::int64_t>(recording->preRollFramesWritten, 0);
    }
    discardPreRollRequested_ = false;
    if (instantDictationEnabled_) {
        setPreRollAccepting(warmSubscriberToken_.has_value());
        if (!warmSubscriberToken_) startWarmCaptureDetached();
    }
    if (!recording) throw AudioProcessorError::recordingFailed("No output file");

    // The stopped recording's figures are its own: a start accepted during
    // this wait writes into a new recording.
    lock.unlock();
    if (unsubscribing) unsubscribing->wait();
    sharedProcessingQueue_->sync([] {});
    recording->closeFile();

    std::int64_t written = 0;
    Recording::Metrics metrics;
    {
        std::lock_guard recordingLock(recording->mutex);
        written = recording->sampleCounter;
        metrics = recording->metrics;
    }
    AudioCaptureHealth health;
    const std::int64_t net = written - trim;
    health.sampleCount = std::max<std::int64_t>(net, 0);
    health.audioDurationSeconds = static_cast<double>(health.sampleCount) / outputSampleRate;
    const std::uint64_t now = clock_->uptimeNanoseconds();
    health.wallDurationSeconds =
        startedAt ? static_cast<double>(now >= *startedAt ? now - *startedAt : 0) / 1e9 : health.audioDurationSeconds;
    health.fileBytes = fileSizeBytes(recording->url);
    health.inputBufferCount = metrics.inputBufferCount;
    health.outputBufferCount = metrics.outputBufferCount;
    health.inputFrameCount = metrics.inputFrameCount;
    health.maxRMS = metrics.maxRMS;
    health.maxAudioLevel = metrics.maxAudioLevel;
    health.nonSilentBufferCount = metrics.nonSilentBufferCount;
    health.missingFloatChannelDataBufferCount = metrics.missingFloatChannelDataBufferCount;
    health.invalidFormatBufferCount = metrics.invalidFormatBufferCount;
    health.noBufferTimeoutFired = metrics.noBufferTimeoutFired;
    {
        std::lock_guard relock(mutex_);
        lastCaptureHealth_ = health;
    }
    logger_.debug("stop", {{"sampleCount", written}});
    AudioCaptureDiagnostics::append(
        "dictation_capture_stop sample_count=" + std::to_string(written) + " effective_sample_count=" +
        std::to_string(health.sampleCount) + " duration_s=" + recorderFixed(health.audioDurationSeconds, 3) +
        " wall_duration_s=" + recorderFixed(health.wallDurationSeconds, 3) +
        " file_bytes=" + (health.fileBytes ? std::to_string(*health.fileBytes) : std::string("unknown")) +
        " input_buffers=" + std::to_string(health.inputBufferCount) + " output_buffers=" + std::to_string(health.outputBufferCount) +
        " input_frames=" + std::to_string(health.inputFrameCount) + " max_rms=" + recorderFixed(health.maxRMS, 6) +
        " max_level=" + numberText(health.maxAudioLevel) + " non_silent_buffers=" + std::to_string(health.nonSilentBufferCount) +
        " missing_float_buffers=" + std::to_string(health.missingFloatChannelDataBufferCount) +
        " invalid_format_buffers=" + std::to_string(health.invalidFormatBufferCount) +
        " no_buffer_timeout=" + recorderFlag(health.noBufferTimeoutFired));

    if (const auto problem = health.terminalProblem()) {
        recorderRemoveFile(recording->url);
        AudioCaptureDiagnostics::append("dictation_capture_unavailable problem=" + std::string(rawValue(*problem)) +
                                        " sample_count=" + std::to_string(health.sampleCount) +
                                        " input_buffers=" + std::to_string(health.inputBufferCount) +
                                        " non_silent_buffers=" + std::to_string(health.nonSilentBufferCount) +
                                        " max_level=" + numberText(health.maxAudioLevel));
        endSink(*recording, false);
        throw AudioProcessorError::inputUnavailable(*problem);
    }
    if (net < minimumUsableSamples) {
        recorderRemoveFile(recording->url);
        AudioCaptureDiagnostics::append("dictation_capture_insufficient sample_count=" + std::to_string(health.sampleCount) +
                                        " required=" + std::to_string(minimumUsableSamples) +
                                        (trim > 0 ? " discarded_preroll_frames=" + std::to_string(trim) : std::string()));
        endSink(*recording, false);
        throw AudioProcessorError::insufficientSamples();
    }
    endSink(*recording, true);
    if (trim > 0) {
        try {
            removeLeadingFrames(trim, recording->url);
            AudioCaptureDiagnostics::append("dictation_capture_preroll_discarded reason=media_paused sample_count=" +
                                            std::to_string(trim) + " duration_s=" + recorderFixed(trim / outputSampleRate, 3));
        } catch (const std::exception& error) {
            AudioCaptureDiagnostics::append("dictation_capture_preroll_discard_failed " + AudioCaptureDiagnostics::errorFields(error));
        }
    }
    return recording->url;
}

void AudioRecorder::removeLeadingFrames(std::int64_t frames, const std::filesystem::path& file) {
    const auto copy = file.parent_path() / (UUID().uuidString() + ".wav");
    try {
        writeCopy(file, frames, copy);
        platform::replaceItem(file, copy);
    } catch (...) {
        recorderRemoveFile(copy);  // it holds speech: never left behind
        throw;
    }
}

void AudioRecorder::writeCopy(const std::filesystem::path& source, std::int64_t frames, const std::filesystem::path& destination) {
    auto input = platform::AudioFile::openForReading(source);
    const auto& stored = input->fileFormat();
    platform::AudioWriterSettings settings;
    settings.fileType = platform::AudioFileType::wav;
    settings.sampleRate = stored.sampleRate;
    settings.channelCount = stored.channelCount;
    settings.wavSampleFormat = stored.commonFormat;
    auto output = platform::AudioFileWriter::create(destination, settings, platform::AudioFileCreation::exclusive);
    constexpr std::uint32_t chunk = 16'384;
    auto buffer = platform::PcmBuffer::make(input->processingFormat(), chunk);
    if (!buffer) throw AudioProcessorError::recordingFailed("Failed to allocate pre-roll trim buffer");
    std::int64_t toSkip = std::max<std::int64_t>(frames, 0);
    while (toSkip > 0) {
        input->read(*buffer, static_cast<std::uint32_t>(std::min<std::int64_t>(toSkip, chunk)));
        if (buffer->frameLength() == 0) break;
        toSkip -= buffer->frameLength();
    }
    std::int64_t remaining = input->length() - std::max<std::int64_t>(frames, 0);
    while (remaining > 0) {
        input->read(*buffer, static_cast<std::uint32_t>(std::min<std::int64_t>(remaining, chunk)));
        if (buffer->frameLength() == 0) break;
        output->write(*buffer);
        remaining -= buffer->frameLength();
    }
    output->close();
}

std::optional<std::uint64_t> AudioRecorder::fileSizeBytes(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

// ---------------------------------------------------------------- warm capture

void AudioRecorder::startWarmCaptureDetached() {
    recorderDetached("dictation warm capture start", weak_from_this(), [](AudioRecorder& recorder) { recorder.startWarmCaptureIfNeeded(); });
}

void AudioRecorder::clearPreRoll(bool fullForm) {
    if (fullForm) setPreRollAccepting(false);
    {
        std::lock_guard lock(preRollMutex_);
        ++preRollCaptureGeneration_;
    }
    if (fullForm && !sharedProcessingQueue_->isCurrent()) sharedProcessingQueue_->sync([] {});
    // The cache belongs to the processing queue.
    if (sharedProcessingQueue_->isCurrent()) {
        preRollConverterCache_ = TapConverterCache{};
    } else {
        sharedProcessingQueue_->sync([this] { preRollConverterCache_ = TapConverterCache{}; });
    }
    std::lock_guard lock(preRollMutex_);
    preRollBuffer_.reset();
}

void AudioRecorder::setInstantDictationEnabled(bool enabled) {
    std::unique_lock lock(mutex_);
    if (enabled == instantDictationEnabled_) {
        if (enabled) startWarmCaptureIfNeededLocked(lock);
        return;
    }
    instantDictationEnabled_ = enabled;
    ++warmCaptureLifecycleGeneration_;
    if (!enabled) {
        warmCaptureStartPending_ = false;
        clearPreRoll(true);
        stopWarmCaptureLocked(lock);
        return;
    }
    clearPreRoll(false);
    setPreRollAccepting(!(recording_.load() || starting_));
    startWarmCaptureIfNeededLocked(lock);
}

void AudioRecorder::refreshInstantDictationWarmCapture() {
    std::unique_lock lock(mutex_);
    if (!instantDictationEnabled_) return;
    const std::int64_t refresh = ++warmRefreshGeneration_;
    if (warmCaptureRefreshDebounce_.count() > 0) {
        lock.unlock();
        clock_->sleep(std::chrono::duration_cast<Clock::Duration>(warmCaptureRefreshDebounce_));
        lock.lock();
        if (warmRefreshGeneration_ != refresh || !instantDictationEnabled_) return;
    }
    ++warmCaptureLifecycleGeneration_;
    clearPreRoll(true);
    if (isBluetoothInputProvider_()) {
        AudioCaptureDiagnostics::append("dictation_warm_capture_suppressed reason=\"bluetooth_input\" " +
                                        AudioCaptureDiagnostics::defaultInputDeviceSummary());
        stopWarmCaptureLocked(lock);
        return;
    }
    if (recording_.load() || starting_) {
        lock.unlock();
        sharedStream_->restartPassiveSubscribers();
        return;
    }
    stopWarmCaptureLocked(lock);
    clearPreRoll(false);
    lock.unlock();
    sharedStream_->restartPassiveSubscribers();
    lock.lock();
    setPreRollAccepting(true);
    startWarmCaptureIfNeededLocked(lock);
}

void AudioRecorder::startWarmCaptureIfNeeded() {
    std::unique_lock lock(mutex_);
    startWarmCaptureIfNeededLocked(lock);
}

void AudioRecorder::startWarmCaptureIfNeededLocked(std::unique_lock<std::mutex>& lock) {
    if (!instantDictationEnabled_ || warmSubscriberToken_) return;
    if (warmCaptureStartInFlight_) {
        warmCaptureStartPending_ = true;
        return;
    }
    if (!permissionProvider_()) {
        AudioCaptureDiagnostics::append("dictation_warm_capture_start_skipped reason=\"permission_denied\"");
        return;
    }
    if (isBluetoothInputProvider_()) {
        AudioCaptureDiagnostics::append("dictation_warm_capture_suppressed reason=\"bluetooth_input\" " +
                                        AudioCaptureDiagnostics::defaultInputDeviceSummary());
        return;
    }
    const std::int64_t lifecycle = warmCaptureLifecycleGeneration_;
    warmCaptureStartInFlight_ = true;
    const std::weak_ptr<AudioRecorder> weakSelf = weak_from_this();
    auto onEngineDeath = [weakSelf] {
        const auto self = weakSelf.lock();
        if (!self) return;
        self->clearPreRoll(true);
        recorderDetached("dictation warm capture engine death", weakSelf,
                         [](AudioRecorder& recorder) { recorder.handleWarmCaptureEngineDeath(); });
    };
    auto handler = [weakSelf](const platform::PcmBuffer& buffer, const platform::AudioTime&) {
        const auto self = weakSelf.lock();
        if (!self) return;
        std::int64_t stamp = 0;
        {
            std::lock_guard lock(self->preRollMutex_);
            if (!self->preRollAcceptingSamples_) return;
            stamp = self->preRollCaptureGeneration_;
        }
        const bool vpioEngaged = self->sharedStream_->diagnostics().vpioEngaged;
        auto copy = copyPCMBufferForAsyncUse(buffer);
        if (!copy) return;
        self->sharedProcessingQueue_->async([weakSelf, copy = std::move(copy), stamp, vpioEngaged] {
            if (const auto recorder = weakSelf.lock()) recorder->appendPreRollBuffer(copy, stamp, vpioEngaged);
        });
    };
    lock.unlock();
    std::optional<SubscriberToken> token;
    std::exception_ptr failure;
    try {
        token = sharedStream_->subscribe(false, false, onEngineDeath, handler);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    if (failure) {
        setPreRollAccepting(false);
        AudioCaptureDiagnostics::append("dictation_warm_capture_start_failed " + AudioCaptureDiagnostics::errorFields(failure));
    } else if (instantDictationEnabled_ && warmCaptureLifecycleGeneration_ == lifecycle && !warmSubscriberToken_) {
        warmSubscriberToken_ = token;
        setPreRollAccepting(!(recording_.load() || starting_));
        AudioCaptureDiagnostics::append("dictation_warm_capture_started preroll_s=0.450");
    } else {
        clearPreRoll(true);
        lock.unlock();
        sharedStream_->unsubscribe(*token);
        lock.lock();
    }
    warmCaptureStartInFlight_ = false;
    if (std::exchange(warmCaptureStartPending_, false)) startWarmCaptureDetached();
}

void AudioRecorder::stopWarmCaptureLocked(std::unique_lock<std::mutex>& lock) {
    if (!warmSubscriberToken_) return;
    const SubscriberToken token = *std::exchange(warmSubscriberToken_, std::nullopt);
    clearPreRoll(true);
    lock.unlock();
    sharedStream_->unsubscribe(token);
    AudioCaptureDiagnostics::append("dictation_warm_capture_stopped");
    lock.lock();
}

void AudioRecorder::handleWarmCaptureEngineDeath() {
    {
        std::lock_guard lock(mutex_);
        warmSubscriberToken_.reset();
        ++warmCaptureLifecycleGeneration_;
    }
    const std::weak_ptr<AudioRecorder> weakSelf = weak_from_this();
    timers_.schedule(diagnosticsQueue_, "dictation_warm_capture_restart", std::chrono::milliseconds(200), [weakSelf] {
        if (weakSelf.lock()) {
            recorderDetached("dictation warm capture restart", weakSelf, [](AudioRecorder& recorder) { recorder.startWarmCaptureIfNeeded(); });
        }
    });
}

void AudioRecorder::appendPreRollBuffer(const SharedPcmBuffer& buffer, std::int64_t generation, bool extractVPIOChannelZero) {
    if (generation != preRollGeneration()) return;
    const auto mono = extractVPIOChannelZero ? extractChannelZero(buffer) : downmixChannelsToMono(buffer);
    if (!mono || !(mono->format().sampleRate > 0) || mono->format().channelCount == 0) return;
    const auto result = convertDictationBuffer(*mono, dictationOutputFormat(), preRollConverterCache_);
    if (result.kind != DictationBufferConversionResult::Kind::converted || !result.buffer) return;
    const auto& converted = *result.buffer;
    const float* samples = converted.floatChannelData(0);
    if (converted.frameLength() == 0 || !samples) return;
    std::lock_guard lock(preRollMutex_);
    if (preRollCaptureGeneration_ != generation) return;
    preRollBuffer_.append(samples, converted.frameLength());
}

}  // namespace tolvane
