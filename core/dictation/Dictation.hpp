#pragma once
// One saved dictation (table `dictations`). JSON keys and column names are
// the field names; the ten optional fields are left out (NULL) when absent.
// Decoding is lenient where stored data may come from another build: an
// unknown processing mode reads as `raw`, an unknown status as `completed`,
// an unknown formatter match kind as absent, a missing `displayRawTranscript`
// as false.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"
#include "core/database/Row.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// How the prompt of an AI formatter profile was chosen for a dictation.
enum class AIFormatterProfileMatchKind { exactApp, category, global };
constexpr auto enumTable(AIFormatterProfileMatchKind) {
    using enum AIFormatterProfileMatchKind;
    return enumRawValues<AIFormatterProfileMatchKind>({
        {exactApp, "exact_app"},
        {category, "category"},
        {global, "global"},
    });
}

struct Dictation {
    enum class ProcessingMode { raw, clean };
    friend constexpr auto enumTable(ProcessingMode) {
        using enum ProcessingMode;
        return enumRawValues<ProcessingMode>({{raw, "raw"}, {clean, "clean"}});
    }
    enum class DictationStatus { recording, processing, completed, cancelled, error };
    friend constexpr auto enumTable(DictationStatus) {
        using enum DictationStatus;
        return enumRawValues<DictationStatus>({
            {recording, "recording"},
            {processing, "processing"},
            {completed, "completed"},
            {cancelled, "cancelled"},
            {error, "error"},
        });
    }

    static constexpr std::string_view databaseTableName = "dictations";

    UUID id;
    Date createdAt;
    std::int64_t durationMs = 0;
    std::string rawTranscript;
    std::optional<std::string> cleanTranscript;
    std::optional<std::string> audioPath;
    std::optional<std::string> pastedToApp;
    ProcessingMode processingMode = ProcessingMode::raw;
    DictationStatus status = DictationStatus::completed;
    std::optional<std::string> errorMessage;
    Date updatedAt;
    bool hidden = false;
    std::int64_t wordCount = 0;
    std::optional<std::string> engine;
    std::optional<std::string> engineVariant;
    std::optional<std::string> language;
    bool displayRawTranscript = false;
    std::optional<UUID> aiFormatterProfileID;
    std::optional<std::string> aiFormatterProfileName;
    std::optional<AIFormatterProfileMatchKind> aiFormatterProfileMatchKind;

    // The clean text unless the raw one is preferred or there is none.
    [[nodiscard]] const std::string& displayText() const;
    // A clean text exists and differs from the raw text.
    [[nodiscard]] bool hasAIEdit() const;

    [[nodiscard]] static Dictation fromRow(const Row& row);
    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
    // Throws DictationDecodingError for a missing or mistyped required key.
    [[nodiscard]] static Dictation fromJSON(const nlohmann::json& value, JSONDateForm dateForm);
};

[[nodiscard]] std::string_view displayName(Dictation::ProcessingMode mode);
[[nodiscard]] bool usesDeterministicPipeline(Dictation::ProcessingMode mode);
// Lenient on purpose: the raw values, and also "formal", "email" and "code",
// which give clean; anything else (other capitalisations too) gives none.
[[nodiscard]] std::optional<Dictation::ProcessingMode> parseProcessingMode(std::string_view text);

// One day of the per-day statistics; `day` is the start of the local day.
struct DailyDictationStat {
    Date day;
    std::int64_t count = 0;
    std::int64_t words = 0;
    std::int64_t durationMs = 0;
    bool operator==(const DailyDictationStat&) const = default;
};

class DictationDecodingError final : public Error {
public:
    explicit DictationDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override { return "The dictation could not be read: " + detail_; }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }

private:
    std::string detail_;
};

}  // namespace tolvane
