#include "speech/localvqe/LocalVqeStream.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "base/Error.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/localvqe/LocalVqeError.hpp"

namespace sonarith {

namespace {

constexpr std::string_view localVqeStatePrefix = "in_";
constexpr std::string_view localVqeStateOutputPrefix = "out_";

std::int64_t localVqeElementCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (std::int64_t dimension : shape) count *= dimension;
    return count;
}

// The first `count` values of `array` as floats, zero beyond its end.
std::vector<float> localVqeFloats(const platform::MLMultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count), 0.0F);
    const std::int64_t filled = std::min(count, array.count());
    if (array.dataType() == platform::MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(values.data(), array.dataPointer(), static_cast<std::size_t>(filled) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < filled; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

}  // namespace

struct LocalVqeStream::OperationWaiter {
    std::uint64_t id;
    bool granted = false;
    bool cancelled = false;
};

// Gives the slot back when the operation that took it ends.
class LocalVqeStream::OperationSlotHold {
public:
    explicit OperationSlotHold(LocalVqeStream& stream) : stream_(stream) {}
    ~OperationSlotHold() { stream_.releaseOperation(); }
    OperationSlotHold(const OperationSlotHold&) = delete;
    OperationSlotHold& operator=(const OperationSlotHold&) = delete;

private:
    LocalVqeStream& stream_;
};

LocalVqeStream::LocalVqeStream(std::shared_ptr<platform::MLModel> model, int samplesPerCall)
    : model_(std::move(model)), samplesPerCall_(samplesPerCall) {
    const auto& description = model_->modelDescription();
    const auto& inputs = description.inputDescriptionsByName;
    const auto mic = inputs.find("mic");
    const auto ref = inputs.find("ref");
    if (mic == inputs.end() || ref == inputs.end() || !mic->second.multiArrayConstraint ||
        !ref->second.multiArrayConstraint) {
        throw LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
    }
    const auto& micShape = mic->second.multiArrayConstraint->shape;
    const auto& refShape = ref->second.multiArrayConstraint->shape;
    const std::int64_t consumed = localVqeElementCount(micShape);
    if (consumed != samplesPerCall_ || refShape != micShape) {
        throw LocalVqeError::modelLoadingFailed("model consumes " + std::to_string(consumed) +
                                                " samples per call, expected " + std::to_string(samplesPerCall_));
    }
    micInput_ = std::make_shared<platform::MLMultiArray>(micShape, platform::MLMultiArrayDataType::float32);
    refInput_ = std::make_shared<platform::MLMultiArray>(refShape, platform::MLMultiArrayDataType::float32);

    // The description's map is ordered by name in byte order, which is the
    // order the states are fed in.
    for (const auto& [name, feature] : inputs) {
        if (!name.starts_with(localVqeStatePrefix) || !feature.multiArrayConstraint) continue;
        std::string state = name.substr(localVqeStatePrefix.size());
        if (!description.outputDescriptionsByName.contains(std::string(localVqeStateOutputPrefix) + state)) {
            throw LocalVqeError::modelLoadingFailed("state '" + state + "' has no matching output");
        }
        stateShapes_[state] = feature.multiArrayConstraint->shape;
        stateNames_.push_back(std::move(state));
    }
    if (stateNames_.empty()) throw LocalVqeError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
    std::sort(stateNames_.begin(), stateNames_.end());
    states_ = zeroStates();
}

LocalVqeStream::~LocalVqeStream() = default;

std::vector<float> LocalVqeStream::enhance(std::span<const float> mic, std::span<const float> reference,
                                           std::stop_token stop) {
    if (mic.size() != reference.size()) {
        throw LocalVqeError::lengthMismatch(static_cast<std::int64_t>(mic.size()),
                                            static_cast<std::int64_t>(reference.size()));
    }
    acquireOperation(stop);
    OperationSlotHold hold(*this);
    if (stop.stop_requested()) throw tolvane::CancellationError();
    try {
        return enhanceExclusive(mic, reference, stop);
    } catch (...) {
        clearClip();
        throw;
    }
}

std::vector<float> LocalVqeStream::flush(std::stop_token stop) {
    acquireOperation(stop);
    OperationSlotHold hold(*this);
    if (stop.stop_requested()) throw tolvane::CancellationError();
    try {
        return flushExclusive(stop);
    } catch (...) {
        clearClip();
        throw;
    }
}

void LocalVqeStream::reset(std::stop_token stop) {
    acquireOperation(stop);
    OperationSlotHold hold(*this);
    if (stop.stop_requested()) throw tolvane::CancellationError();
    clearClip();
}

std::vector<float> LocalVqeStream::enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                                    const std::stop_token& stop) {
    pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
    pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
    samplesIn_ += static_cast<std::int64_t>(mic.size());
    return emit(runPendingBlocks(stop));
}

std::vector<float> LocalVqeStream::flushExclusive(const std::stop_token& stop) {
    const std::int64_t remaining = samplesIn_ - samplesOut_;
    if (remaining < 1) {
        clearClip();
        return {};
    }
    // Enough zeros that the last real sample comes out despite the delay.
    const auto block = static_cast<std::size_t>(samplesPerCall_);
    const std::size_t needed = pendingMic_.size() + static_cast<std::size_t>(outputDelaySamples);
    const std::size_t padded = (needed + block - 1) / block * block;
    pendingMic_.resize(padded, 0.0F);
    pendingRef_.resize(padded, 0.0F);
    std::vector<float> result = emit(runPendingBlocks(stop));
    if (static_cast<std::int64_t>(result.size()) > remaining) result.resize(static_cast<std::size_t>(remaining));
    clearClip();
    return result;
}

std::vector<float> LocalVqeStream::runPendingBlocks(const std::stop_token& stop) {
    const auto block = static_cast<std::size_t>(samplesPerCall_);
    std::vector<float> output;
    std::size_t consumed = 0;
    while (pendingMic_.size() - consumed >= block) {
        std::vector<float> enhanced = runCall(pendingMic_.data() + consumed, pendingRef_.data() + consumed, stop);
        output.insert(output.end(), enhanced.begin(), enhanced.end());
        consumed += block;
    }
    const auto consumedEnd = static_cast<std::ptrdiff_t>(consumed);
    pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + consumedEnd);
    pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + consumedEnd);
    return output;
}

std::vector<float> LocalVqeStream::runCall(const float* mic, const float* reference, const std::stop_token& stop) {
    if (stop.stop_requested()) throw tolvane::CancellationError();
    if (states_.empty()) states_ = zeroStates();
    const std::size_t bytes = static_cast<std::size_t>(samplesPerCall_) * sizeof(float);
    std::memcpy(micInput_->dataPointer(), mic, bytes);
    std::memcpy(refInput_->dataPointer(), reference, bytes);

    std::shared_ptr<platform::MLFeatureProvider> output;
    try {
        std::map<std::string, platform::MLFeatureValue> features{
            {"mic", platform::MLFeatureValue::fromMultiArray(micInput_)},
            {"ref", platform::MLFeatureValue::fromMultiArray(refInput_)},
        };
        for (const auto& name : stateNames_) {
            features.emplace(std::string(localVqeStatePrefix) + name,
                             platform::MLFeatureValue::fromMultiArray(states_.at(name)));
        }
        output = model_->prediction(platform::MLDictionaryFeatureProvider(std::move(features)));
    } catch (const tolvane::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        if (stop.stop_requested()) throw tolvane::CancellationError();
        throw LocalVqeError::modelProcessingFailed(error.what());
    }
    if (stop.stop_requested()) throw tolvane::CancellationError();

    for (const auto& name : stateNames_) {
        const auto value = output->featureValue(std::string(localVqeStateOutputPrefix) + name);
        auto array = value ? value->multiArrayValue() : nullptr;
        if (!array) throw LocalVqeError::modelProcessingFailed("missing state output '" + name + "'");
        states_[name] = std::move(array);  // the next call's input, not copied
    }
    const auto enhanced = output->featureValue("enhanced");
    const auto array = enhanced ? enhanced->multiArrayValue() : nullptr;
    if (!array) throw LocalVqeError::modelProcessingFailed("missing 'enhanced' output");
    return localVqeFloats(*array, samplesPerCall_);
}

std::vector<float> LocalVqeStream::emit(std::vector<float> output) {
    if (leadingSamplesToDrop_ > 0) {
        const std::int64_t dropped = std::min(static_cast<std::int64_t>(output.size()), leadingSamplesToDrop_);
        output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(dropped));
        leadingSamplesToDrop_ -= dropped;
    }
    samplesOut_ += static_cast<std::int64_t>(output.size());
    return output;
}

LocalVqeStream::StateMap LocalVqeStream::zeroStates() const {
    StateMap states;
    for (const auto& name : stateNames_) {
        const auto shape = stateShapes_.find(name);
        if (shape == stateShapes_.end()) continue;
        states[name] = std::make_shared<platform::MLMultiArray>(shape->second, platform::MLMultiArrayDataType::float32);
    }
    return states;
}

void LocalVqeStream::clearClip() {
    states_.clear();
    pendingMic_.clear();  // keeps the storage for the next clip
    pendingRef_.clear();
    samplesIn_ = 0;
    samplesOut_ = 0;
    leadingSamplesToDrop_ = outputDelaySamples;
}

std::size_t LocalVqeStream::waitingOperations() const {
    std::lock_guard lock(slotMutex_);
    return operationWaiters_.size();
}

void LocalVqeStream::acquireOperation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw tolvane::CancellationError();
    std::unique_lock lock(slotMutex_);
    if (!operationInProgress_) {
        operationInProgress_ = true;
        return;
    }
    auto waiter = std::make_shared<OperationWaiter>(OperationWaiter{nextWaiterId_++});
    operationWaiters_.push_back(waiter);
    lock.unlock();
    {
        // Registered without the lock: the callback takes it, and it runs at
        // once when the stop was requested in the meantime.
        const std::uint64_t id = waiter->id;
        std::optional<std::stop_callback<std::function<void()>>> onStop;
        onStop.emplace(stop, std::function<void()>([this, id] { cancelOperation(id); }));
        lock.lock();
        slotChanged_.wait(lock, [&] { return waiter->granted || waiter->cancelled; });
        lock.unlock();
        // Destroyed without the lock: it waits for a callback that is running.
        onStop.reset();
    }
    // A waiter handed the slot keeps it even when its stop came later; the
    // caller's own check right after taking the slot fails it.
    if (waiter->cancelled) throw tolvane::CancellationError();
}

void LocalVqeStream::releaseOperation() {
    std::lock_guard lock(slotMutex_);
    if (operationWaiters_.empty()) {
        operationInProgress_ = false;
        return;
    }
    // The slot passes straight to the oldest waiter.
    operationWaiters_.front()->granted = true;
    operationWaiters_.pop_front();
    slotChanged_.notify_all();
}

void LocalVqeStream::cancelOperation(std::uint64_t id) {
    std::lock_guard lock(slotMutex_);
    const auto found = std::find_if(operationWaiters_.begin(), operationWaiters_.end(),
                                    [id](const auto& waiter) { return waiter->id == id; });
    if (found == operationWaiters_.end()) return;  // already handed the slot
    (*found)->cancelled = true;
    operationWaiters_.erase(found);
    slotChanged_.notify_all();
}

}  // namespace sonarith
