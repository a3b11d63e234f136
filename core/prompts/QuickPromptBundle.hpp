#pragma once
// The quick-prompts file: "tolvane.quick_prompts" version 1, the one
// definition of the format that `quick-prompts export` writes and
// `quick-prompts import` reads.
//
// JSON: keys are the field names. The bundle writes `appVersion` and an
// entry's `groupLabel` only when present; entries carry no dates. Reading is
// strict about the outside file: one object at the top, every required key
// with its JSON type (an integer may also be an integral number within 64
// bits), `id` a UUID in either letter case, `exportedAt` an ISO-8601 date and
// time with "Z" or an offset; `appVersion` and `groupLabel` may be missing or
// null, and unknown keys are ignored at both levels. Decoding accepts any
// schema and version; `validate()` judges them afterwards. `exportedAt` and
// `appVersion` are never read back: imported rows take the import's time.

#include "base/Date.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"
#include "core/prompts/QuickPrompt.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class JSONEncoder;

struct QuickPromptBundle {
    static constexpr std::string_view schemaIdentifier = "tolvane.quick_prompts";
    static constexpr std::int64_t currentVersion = 1;

    // One entry: the eight content fields of a quick prompt, no dates.
    struct ExportedQuickPrompt {
        UUID id;
        std::string label;
        std::string prompt;
        std::optional<std::string> groupLabel;
        std::int64_t sortOrder = 0;
        bool isVisible = true;
        bool isPinned = false;
        bool isBuiltIn = false;

        bool operator==(const ExportedQuickPrompt&) const = default;
    };

    // A new bundle carries the current schema identifier and version.
    QuickPromptBundle(Date exportedAt, std::optional<std::string> appVersion, std::vector<ExportedQuickPrompt> prompts);
    // The bundle for export: one entry per prompt, in the order given, dates
    // dropped. It filters nothing.
    [[nodiscard]] static QuickPromptBundle fromPrompts(const std::vector<QuickPrompt>& prompts, Date exportedAt,
                                                       std::optional<std::string> appVersion);

    std::string schema{schemaIdentifier};
    std::int64_t version = currentVersion;
    Date exportedAt;
    std::optional<std::string> appVersion;
    std::vector<ExportedQuickPrompt> prompts;

    bool operator==(const QuickPromptBundle&) const = default;

    // Throws QuickPromptBundleError: the schema is checked first (exactly,
    // case-sensitive, untrimmed), then the version (exactly 1). The entries
    // are not looked at.
    void validate() const;

    // The quick prompt an entry becomes on import: the seven content fields
    // copied, `isBuiltIn` kept only for the id of a built-in, both dates `now`.
    // Nothing is trimmed or validated.
    [[nodiscard]] static QuickPrompt materialize(const ExportedQuickPrompt& entry, const Date& now);
    // Every entry materialised in bundle order with the one `now`, as the
    // store's import takes them.
    [[nodiscard]] std::vector<QuickPrompt> materialized(const Date& now) const;

    // `exportedAt` goes through the encoder's date form; the command writes
    // with pretty output, sorted keys and ISO-8601 dates.
    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
    [[nodiscard]] std::string encoded(const JSONEncoder& encoder) const;
    // Throws QuickPromptBundleDecodingError.
    [[nodiscard]] static QuickPromptBundle fromJSON(const nlohmann::json& value);
    [[nodiscard]] static QuickPromptBundle decode(std::string_view data);
};

// A file that is not a readable quick-prompts bundle. The detail is one
// sentence naming the failing value by its path in the file ("The value at
// prompts[0].isVisible is not a boolean.").
class QuickPromptBundleDecodingError final : public Error {
public:
    explicit QuickPromptBundleDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override {
        return "The quick-prompts file could not be read: " + detail_;
    }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

// A readable bundle that this build refuses.
class QuickPromptBundleError final : public Error {
public:
    enum class Case { wrongSchema, unsupportedVersion };

    [[nodiscard]] static QuickPromptBundleError wrongSchema(std::string found) {
        return QuickPromptBundleError(Case::wrongSchema, std::move(found), 0, 0);
    }
    [[nodiscard]] static QuickPromptBundleError unsupportedVersion(std::int64_t found, std::int64_t supported) {
        return QuickPromptBundleError(Case::unsupportedVersion, {}, found, supported);
    }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "QuickPromptBundleError"; }
    [[nodiscard]] std::string caseName() const override;

    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] const std::string& foundSchema() const { return foundSchema_; }
    [[nodiscard]] std::int64_t foundVersion() const { return foundVersion_; }
    [[nodiscard]] std::int64_t supportedVersion() const { return supportedVersion_; }

    // Both cases carry a payload: their index in declaration order.
    [[nodiscard]] long bridgedCode() const override { return case_ == Case::wrongSchema ? 0 : 1; }

private:
    QuickPromptBundleError(Case errorCase, std::string foundSchema, std::int64_t foundVersion,
                           std::int64_t supportedVersion)
        : case_(errorCase),
          foundSchema_(std::move(foundSchema)),
          foundVersion_(foundVersion),
          supportedVersion_(supportedVersion) {}

    Case case_;
    std::string foundSchema_;
    std::int64_t foundVersion_;
    std::int64_t supportedVersion_;
};

}  // namespace tolvane
