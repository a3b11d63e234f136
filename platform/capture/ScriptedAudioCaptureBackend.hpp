#pragma once
// A file-fed capture backend for tests and CI machines without a sound card.
//
// Devices, transports, the default input and the authorisation come from C++
// or a JSON file; per input device a signal: a WAV/M4A file (once or
// looped) or a generator (sine, zero, seeded noise, a stereo pair whose
// second channel is the first inverted) in any sample format, interleaved or
// not, all not-a-number, or empty (zero-length buffers). Any call can be made
// to fail (once, n times or always), for every engine ("engine.start") or for
// one engine by its ordinal ("engine2.start"). Buffers move when the test
// calls `deliver(n)`, on the calling thread, and, when configured, inside an
// engine's `start` (as a device that delivers at once) on the starting
// thread; an engine may be limited to a number of buffers (a stall after
// them). Every call is written to a journal.
//
// JSON form (every member optional):
//   {"defaultInput": 1, "authorization": 3,
//    "devices": [{"id": 1, "uid": "mic-1", "name": "Desk", "transport": "usb ",
//                 "inputChannels": 1, "subDevices": [2], "selectStatus": 0,
//                 "signal": {"kind": "sine", "frequency": 440, "amplitude": 0.5,
//                            "seed": 1, "file": "x.wav", "loop": true,
//                            "format": "int16", "sampleRate": 48000,
//                            "channels": 2, "interleaved": true}}],
//    "failures": {"engine.start": -1, "engine2.installTap": 1, "devices": 1},
//    "buffersOnStart": 2, "buffersPerEngine": 10}
// A transport is a four-character code or a number; absent, reading it fails.

#include "platform/capture/AudioCapture.hpp"

#include <filesystem>
#include <map>
#include <mutex>

namespace platform {

struct ScriptedSignal {
    enum class Kind { sine, zero, noise, invertedStereoPair, file, notANumber, empty };
    Kind kind = Kind::sine;
    double frequency = 440;
    double amplitude = 0.5;
    std::uint64_t seed = 1;
    std::filesystem::path file;  // kind `file`: its audio, converted to the format below
    bool loop = false;           // kind `file`: start again at its end; else nothing more is delivered
    AudioCommonFormat commonFormat = AudioCommonFormat::pcmFormatFloat32;
    double sampleRate = 48'000;  // may be 0 (a broken device); a file signal takes the file's rate
    std::uint32_t channels = 1;  // may be 0
    bool interleaved = false;
};

struct ScriptedDevice {
    AudioDeviceID id = 0;
    std::optional<std::string> uid;
    std::optional<std::string> name;
    std::optional<std::uint32_t> transport;  // absent: the read fails
    std::uint32_t inputChannels = 1;         // 0: an output-only device
    std::optional<std::vector<AudioDeviceID>> subDevices;
    std::int32_t selectStatus = audioStatusOK;  // what selecting it as an engine's input answers
    ScriptedSignal signal;
};

struct ScriptedAudioCaptureConfiguration {
    std::vector<ScriptedDevice> devices;
    AudioDeviceID defaultInput = 0;
    AudioAuthorizationStatus authorization = AudioAuthorizationStatus::authorized;
    // Call name → how many times it fails (-1: always). Names: "devices",
    // "defaultInputDevice", "deviceName", "deviceUID", "transportType",
    // "inputChannelCount", "activeSubDevices", "engine.inputFormat",
    // "engine.setVoiceProcessingEnabled", "engine.installTap",
    // "engine.prepare", "engine.start", "engine.currentInputDevice",
    // "engine.setVoiceProcessingMinimumDucking",
    // "engine.setVoiceProcessingAGCEnabled", "engine.isRunning"; an engine
    // call with the engine's ordinal ("engine2.start") applies to that engine
    // only and is consulted first.
    std::map<std::string, int> failures;
    // Buffers every engine hands its tap inside `start`, before it returns.
    std::size_t buffersOnStart = 0;
    // At most this many buffers per engine (all deliveries); absent: no limit.
    std::optional<std::size_t> buffersPerEngine;
};

class ScriptedAudioCaptureBackend final : public AudioCaptureBackend,
                                          public std::enable_shared_from_this<ScriptedAudioCaptureBackend> {
public:
    explicit ScriptedAudioCaptureBackend(ScriptedAudioCaptureConfiguration configuration);
    // Reads the JSON form; throws `PlatformException` ("scripted_backend") on
    // a file that cannot be read or parsed. Relative signal files are taken
    // from the JSON file's folder.
    [[nodiscard]] static std::shared_ptr<ScriptedAudioCaptureBackend> fromJSONFile(const std::filesystem::path& file);

    [[nodiscard]] std::string name() const override { return "scripted"; }
    [[nodiscard]] std::optional<std::vector<AudioDeviceID>> devices() override;
    [[nodiscard]] std::optional<AudioDeviceID> defaultInputDevice() override;
    [[nodiscard]] std::optional<std::string> deviceName(AudioDeviceID device) override;
    [[nodiscard]] std::optional<std::string> deviceUID(AudioDeviceID device) override;
    [[nodiscard]] std::optional<std::uint32_t> transportType(AudioDeviceID device) override;
    [[nodiscard]] std::optional<std::uint32_t> inputChannelCount(AudioDeviceID device) override;
    [[nodiscard]] std::optional<std::vector<AudioDeviceID>> activeSubDevices(AudioDeviceID device) override;
    ListenerID addDefaultInputListener(std::function<void()> listener) override;
    void removeDefaultInputListener(ListenerID id) override;
    [[nodiscard]] AudioAuthorizationStatus authorizationStatus() override;
    [[nodiscard]] std::shared_ptr<AudioEngine> makeEngine() override;

    // ---- test controls

    // Changes the default input and calls the listeners on this thread.
    void setDefaultInputDevice(AudioDeviceID device);
    void setAuthorizationStatus(AudioAuthorizationStatus status);
    // Makes the named call fail `times` more times (-1: always; 0: never).
    void setFailure(const std::string& call, int times);
    // Fires every engine's configuration-change handler on this thread; with
    // `stopEngines` the running engines stop first (the host stopped them).
    void postConfigurationChange(bool stopEngines = false);
    // Changes how many buffers engines deliver inside `start` and the limit
    // per engine, for engines made from now on and those already made.
    void setBuffersOnStart(std::size_t count);
    void setBuffersPerEngine(std::optional<std::size_t> count);
    // Changes the signal of a device.
    void setSignal(AudioDeviceID device, const ScriptedSignal& signal);
    // How many engines were made so far.
    [[nodiscard]] int engineCount() const;
    // Hands `count` buffers to the tap of every running engine, on this
    // thread, timed by `now`. Answers how many buffers were delivered.
    std::size_t deliver(std::size_t count, std::uint64_t hostTimeNanoseconds = 0);
    // Every call so far, in order ("devices", "deviceName 2", "engine1.start", ...).
    [[nodiscard]] std::vector<std::string> journal() const;

private:
    class Engine;
    friend class Engine;

    // Records the call and answers whether it fails this time.
    bool called(const std::string& call, const std::string& detail = {});
    [[nodiscard]] const ScriptedDevice* findLocked(AudioDeviceID device) const;

    mutable std::mutex mutex_;  // guards everything below; listeners and taps run without it
    ScriptedAudioCaptureConfiguration configuration_;
    std::vector<std::string> journal_;
    std::map<ListenerID, std::function<void()>> listeners_;
    ListenerID nextListener_ = 1;
    std::vector<std::weak_ptr<Engine>> engines_;
    int nextEngine_ = 1;
};

}  // namespace platform
