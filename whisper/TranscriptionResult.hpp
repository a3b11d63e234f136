#pragma once
// What a Whisper transcription hands back: one result per transcribed audio
// (or audio chunk), shared through std::shared_ptr and open for subclassing.
//
// Each of the five fields sits in its own lock: a read copies the value out
// under that lock, a write replaces it under the same lock, and a modify
// changes it in place under it (the change must not touch the same field of
// this result: the lock is not re-entrant). Nothing makes a read of several
// fields consistent as a whole. `allWords`, `logSegments` and `logTimings` work on
// copies taken under the locks.
//
//   auto result = std::make_shared<TranscriptionResult>(
//       TranscriptionResultStruct{.text = " Hello.", .segments = segments, .language = "en"});
//   for (const WordTiming& word : result->allWords()) ...
//
// JSON: keys `text`, `segments`, `language`, `timings` and `seekTime`, in
// that order. A result always writes `seekTime` (null when absent) and needs
// the key on reading (null reads as absent); the plain struct writes it only
// when present and reads it missing or null as absent. Reading failures
// throw RecordDecodingError.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "whisper/TranscriptionSegment.hpp"
#include "whisper/TranscriptionTimings.hpp"
#include "whisper/quorvexcore/PropertyLock.hpp"

namespace lyrebox {

// The five fields of a result as a plain value, without locks.
struct TranscriptionResultStruct {
    std::string text{};
    std::vector<TranscriptionSegment> segments{};
    // Language code of the transcript, such as "en".
    std::string language{};
    TranscriptionTimings timings{};
    // Seconds: where the chunk this result came from starts in the longer
    // audio; absent unless the result came from a chunk.
    std::optional<float> seekTime{};

    [[nodiscard]] nlohmann::ordered_json toJSON() const;
    [[nodiscard]] static TranscriptionResultStruct fromJSON(const nlohmann::json& value);
};

class TranscriptionResult {
public:
    // Each value in a new lock.
    explicit TranscriptionResult(TranscriptionResultStruct fields = {});
    // Reads the keys in order, each into a new lock; the first failure throws.
    explicit TranscriptionResult(const nlohmann::json& value);
    virtual ~TranscriptionResult() = default;

    TranscriptionResult(const TranscriptionResult&) = delete;
    TranscriptionResult& operator=(const TranscriptionResult&) = delete;

    [[nodiscard]] virtual std::string text() const;
    virtual void setText(std::string text);
    virtual void modifyText(const std::function<void(std::string&)>& change);

    [[nodiscard]] virtual std::vector<TranscriptionSegment> segments() const;
    virtual void setSegments(std::vector<TranscriptionSegment> segments);
    virtual void modifySegments(const std::function<void(std::vector<TranscriptionSegment>&)>& change);

    [[nodiscard]] virtual std::string language() const;
    virtual void setLanguage(std::string language);
    virtual void modifyLanguage(const std::function<void(std::string&)>& change);

    [[nodiscard]] virtual TranscriptionTimings timings() const;
    virtual void setTimings(TranscriptionTimings timings);
    virtual void modifyTimings(const std::function<void(TranscriptionTimings&)>& change);

    [[nodiscard]] virtual std::optional<float> seekTime() const;
    virtual void setSeekTime(std::optional<float> seekTime);
    virtual void modifySeekTime(const std::function<void(std::optional<float>&)>& change);

    // The words of every segment that has a word list, in order.
    [[nodiscard]] std::vector<WordTiming> allWords() const;

    // One debug line per segment: "[Segment i] [start --> end] text", times
    // with two decimals, i counted in this list.
    virtual void logSegments() const;
    // The timing report, one info message of 31 lines.
    virtual void logTimings() const;

    // Each field copied out under its lock, then written.
    [[nodiscard]] virtual nlohmann::ordered_json toJSON() const;

private:
    quorvexcore::PropertyLock<std::string> text_;
    quorvexcore::PropertyLock<std::vector<TranscriptionSegment>> segments_;
    quorvexcore::PropertyLock<std::string> language_;
    quorvexcore::PropertyLock<TranscriptionTimings> timings_;
    quorvexcore::PropertyLock<std::optional<float>> seekTime_;
};

}  // namespace lyrebox
