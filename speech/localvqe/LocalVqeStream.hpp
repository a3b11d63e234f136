#pragma once
// Streams microphone and reference samples through the LocalVQE model.
//
// The model consumes blocks of exactly `samplesPerCall` samples and carries a
// recurrent state from call to call; its output lags its input by 256
// samples. The stream takes samples in any amounts, keeps the incomplete
// block pending, drops the first 256 output samples of every clip and pads
// the end of the clip on `flush`, so over a clip it returns exactly as many
// samples as went in, output sample i belonging to input sample i.
//
//   LocalVqeStream stream(model, 4096);
//   auto head = stream.enhance(mic, reference);  // what is ready
//   auto tail = stream.flush();                  // the rest; a new clip may start
//
// One operation at a time holds the stream (its slot), first come first
// served; the model runs with the slot held. A caller waiting for the slot
// is cancelled through its stop token without disturbing the holder.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace sonarith {

class LocalVqeStream {
public:
    // Output samples by which the model lags its input.
    static constexpr std::int64_t outputDelaySamples = 256;

    // Checks the model's interface: "mic" and "ref" multi-array inputs of
    // `samplesPerCall` elements, and at least one "in_<name>" state input
    // with its "out_<name>" output. Throws LocalVqeError (modelLoadingFailed)
    // or the runtime's allocation error.
    LocalVqeStream(std::shared_ptr<platform::MLModel> model, int samplesPerCall);
    ~LocalVqeStream();
    LocalVqeStream(const LocalVqeStream&) = delete;
    LocalVqeStream& operator=(const LocalVqeStream&) = delete;

    [[nodiscard]] int samplesPerCall() const noexcept { return samplesPerCall_; }
    [[nodiscard]] int stateCount() const noexcept { return static_cast<int>(stateNames_.size()); }
    // Operations waiting for the one that holds the stream.
    [[nodiscard]] std::size_t waitingOperations() const;

    // Accepts equally long blocks and returns the enhanced samples that are
    // ready (possibly none). Throws LocalVqeError (lengthMismatch before
    // anything changes; modelProcessingFailed), CancellationError; a failure
    // after the slot was taken discards the clip.
    [[nodiscard]] std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference,
                                             std::stop_token stop = {});
    // Ends the clip and returns the rest of its output.
    [[nodiscard]] std::vector<float> flush(std::stop_token stop = {});
    // Discards the current clip.
    void reset(std::stop_token stop = {});

private:
    using StateMap = std::map<std::string, std::shared_ptr<platform::MLMultiArray>>;
    struct OperationWaiter;
    class OperationSlotHold;

    void acquireOperation(const std::stop_token& stop);
    void releaseOperation();
    void cancelOperation(std::uint64_t id);

    [[nodiscard]] std::vector<float> enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                                      const std::stop_token& stop);
    [[nodiscard]] std::vector<float> flushExclusive(const std::stop_token& stop);
    // Runs the model over every whole block of the pending samples, in order,
    // and removes them from the pending lists.
    [[nodiscard]] std::vector<float> runPendingBlocks(const std::stop_token& stop);
    [[nodiscard]] std::vector<float> runCall(const float* mic, const float* reference, const std::stop_token& stop);
    [[nodiscard]] std::vector<float> emit(std::vector<float> output);
    [[nodiscard]] StateMap zeroStates() const;
    void clearClip();

    std::shared_ptr<platform::MLModel> model_;
    int samplesPerCall_;
    std::shared_ptr<platform::MLMultiArray> micInput_;
    std::shared_ptr<platform::MLMultiArray> refInput_;
    std::vector<std::string> stateNames_;
    std::map<std::string, std::vector<std::int64_t>> stateShapes_;

    // The clip; touched only by the operation that holds the slot.
    StateMap states_;
    std::vector<float> pendingMic_;
    std::vector<float> pendingRef_;
    std::int64_t leadingSamplesToDrop_ = outputDelaySamples;
    std::int64_t samplesIn_ = 0;
    std::int64_t samplesOut_ = 0;

    // The operation slot.
    mutable std::mutex slotMutex_;
    std::condition_variable slotChanged_;
    bool operationInProgress_ = false;
    std::deque<std::shared_ptr<OperationWaiter>> operationWaiters_;  // oldest first
    std::uint64_t nextWaiterId_ = 1;
};

}  // namespace sonarith
