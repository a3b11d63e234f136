// The streaming run of the multilingual session: audio buffered and cut
// into chunks, each decoded with the next as look-ahead and then followed by
// the blank-span tracking, and the final text at the end of an utterance.

#include <array>
#include <string_view>

#include "platform/text/Text.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace sonarith {

using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

constexpr std::int64_t kRunSamplesPerRescueFrame = 1280;
// Decoded samples are cut from the buffer's front only past this many chunks.
constexpr std::int64_t kRunCompactionChunks = 16;
constexpr std::array<std::string_view, 7> kRunTerminalMarks = {".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};

}  // namespace

// Tokens of a scripted decoder go where the session's own decoding puts them.
class StreamingNemotronMultilingualAsrManager::SessionChunkSink final : public ChunkSink {
public:
    explicit SessionChunkSink(Manager& session) : session_(session) {}
    void emit(std::int64_t tokenId, std::int64_t frameInChunk) override {
        session_.accumulatedTokenIds_.push_back(tokenId);
        session_.appendTokenTimingLocked(tokenId, frameInChunk, session_.tokenizer_.get());
    }

private:
    Manager& session_;
};

// The session's own operations.
class StreamingNemotronMultilingualAsrManager::OwnChunkDecoder final : public ChunkDecoder {
public:
    explicit OwnChunkDecoder(Manager& session) : session_(session) {}
    void processChunk(ChunkSink&, std::span<const float> chunk,
                      std::optional<std::span<const float>> nextChunkSamples) override {
        session_.processChunkLocked(chunk, nextChunkSamples);
    }
    void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame) override {
        session_.updateRescueSpansLocked(chunk, chunkStartFrame);
    }
    void closeSpanAndMaybeRescue() override { session_.closeSpanAndMaybeRescueLocked(); }

private:
    Manager& session_;
};

void Manager::setChunkDecoder(std::shared_ptr<ChunkDecoder> decoder) {
    OperationLock lock(*this);
    chunkDecoder_ = std::move(decoder);
}

bool Manager::readyToDecode() const {
    return melExtractor_ && encoder_ &&
           (decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_ || (decoder_ && joint_));
}

bool Manager::rescueBookkeepingOn() const {
    return blankRescueEnabled() && rescueRmsThreshold() > 0.0f && !inBlankRescue_;
}

void Manager::appendAudio(const platform::PcmBuffer& buffer) {
    OperationLock lock(*this);
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string Manager::process(const platform::PcmBuffer& buffer) {
    std::vector<float> samples;
    {
        OperationLock lock(*this);
        samples = audioConverter_.resampleBuffer(buffer);
    }
    return process(std::span<const float>(samples));
}

void Manager::decodePendingChunk(ChunkDecoder& decoder, std::span<const float> chunk,
                                 std::optional<std::span<const float>> nextChunkSamples) {
    const bool tracking = rescueBookkeepingOn();
    const std::int64_t startFrame = rescueFrameCursor_;
    SessionChunkSink sink(*this);
    decoder.processChunk(sink, chunk, nextChunkSamples);
    // The chunk is decoded: whatever the tracking does, it is not decoded again.
    audioBufferOffset_ += static_cast<std::int64_t>(chunk.size());
    if (tracking) {
        rescueFrameCursor_ += static_cast<std::int64_t>(chunk.size()) / kRunSamplesPerRescueFrame;
        decoder.updateRescueSpans(chunk, startFrame);
    }
}

std::string Manager::process(std::span<const float> samples) {
    OperationLock lock(*this);
    if (!readyToDecode()) throw ASRError::notInitialized();
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    const std::int64_t length = config_.chunkSamples();
    if (length < 1) return "";
    OwnChunkDecoder own(*this);
    ChunkDecoder& decoder = chunkDecoder_ ? *chunkDecoder_ : own;
    while (std::int64_t(audioBuffer_.size()) - audioBufferOffset_ >= length) {
        // Copies: the buffer may grow or be cut while they are decoded.
        const auto at = audioBuffer_.begin() + audioBufferOffset_;
        const std::vector<float> chunk(at, at + length);
        std::optional<std::vector<float>> next;
        if (std::int64_t(audioBuffer_.size()) - audioBufferOffset_ >= 2 * length) next.emplace(at + length, at + 2 * length);
        decodePendingChunk(decoder, chunk,
                           next ? std::optional<std::span<const float>>(*next) : std::nullopt);
        if (audioBufferOffset_ > kRunCompactionChunks * length) {
            audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + audioBufferOffset_);
            audioBufferOffset_ = 0;
        }
    }
    return "";
}

std::string Manager::finish() {
    OperationLock lock(*this);
    return finishLocked();
}

Manager::FinishResult Manager::finishWithTokenTimings() {
    OperationLock lock(*this);
    std::string text = finishLocked();
    return FinishResult{std::move(text), lastFinishTokenTimings_};
}

std::string Manager::finishLocked() {
    if (!readyToDecode() || !tokenizer_) throw ASRError::notInitialized();
    const std::int64_t length = config_.chunkSamples();
    OwnChunkDecoder own(*this);
    ChunkDecoder& decoder = chunkDecoder_ ? *chunkDecoder_ : own;
    if (length >= 1 && std::int64_t(audioBuffer_.size()) > audioBufferOffset_) {
        // Every complete chunk first (appendAudio may have buffered several), then the padded rest.
        while (std::int64_t(audioBuffer_.size()) - audioBufferOffset_ >= length) {
            const auto at = audioBuffer_.begin() + audioBufferOffset_;
            const std::vector<float> chunk(at, at + length);
            std::optional<std::vector<float>> next;
            if (std::int64_t(audioBuffer_.size()) - audioBufferOffset_ >= 2 * length) {
                next.emplace(at + length, at + 2 * length);
            }
            decodePendingChunk(decoder, chunk,
                               next ? std::optional<std::span<const float>>(*next) : std::nullopt);
        }
        if (std::int64_t(audioBuffer_.size()) > audioBufferOffset_) {
            audioBuffer_.resize(std::size_t(audioBufferOffset_ + length), 0.0f);
            const std::vector<float> chunk(audioBuffer_.begin() + audioBufferOffset_, audioBuffer_.end());
            decodePendingChunk(decoder, chunk, std::nullopt);
        }
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
    }
    if (blankRescueEnabled() && rescueRmsThreshold() > 0.0f && rescueSpanOpen_) decoder.closeSpanAndMaybeRescue();

    NemotronMultilingualDecoded decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    lastFinishTokenCount_ = static_cast<std::int64_t>(accumulatedTokenIds_.size());
    lastFinishDetectedLanguage_ = firstDetectedLanguage_;
    lastFinishProcessedChunks_ = processedChunks_;
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    if (appendTerminalPunctuation_) return tidyTerminalPunctuation(decoded.text, lastFinishDetectedLanguage_);
    return std::move(decoded.text);
}

std::string Manager::getPartialTranscript() {
    OperationLock lock(*this);
    if (!tokenizer_) return "";
    NemotronMultilingualDecoded decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    return std::move(decoded.text);
}

std::vector<TokenTiming> Manager::getTokenTimings() const {
    OperationLock lock(*this);
    return accumulatedTokenTimings_;
}

Manager::DecodeStats Manager::lastDecodeStats() const {
    OperationLock lock(*this);
    return DecodeStats{lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

std::string Manager::tidyTerminalPunctuation(std::string_view text, const std::optional<std::string>& language) {
    const std::string trimmed = platform::trimmed(text);
    if (trimmed.empty()) return std::string(text);
    const std::string first = platform::graphemePrefix(trimmed, 1);
    std::string result = platform::uppercased(first) + trimmed.substr(first.size());
    const std::vector<std::string> characters = platform::graphemes(trimmed);
    for (const std::string_view mark : kRunTerminalMarks) {
        if (characters.back() == mark) return result;
    }
    const bool fullWidth = language && (language->starts_with("zh") || language->starts_with("ja"));
    result += fullWidth ? "\u3002" : ".";
    return result;
}

}  // namespace sonarith
