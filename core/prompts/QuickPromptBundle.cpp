#include "core/prompts/QuickPromptBundle.hpp"

#include "base/JSONEncoder.hpp"
#include "base/JSONFieldReader.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

// A failure names the path of the value in the file ("prompts[0].isVisible");
// the reader's context is the path of the object read ("" for the file).
struct QuickPromptBundleFieldFailures {
    static constexpr bool integralNumbersAreIntegers = true;

    [[noreturn]] static void fail(const detail::JSONFieldFailure& failure) {
        using Problem = detail::JSONFieldFailure::Problem;
        std::string path(failure.context);
        if (!failure.key.empty()) path += (path.empty() ? "" : ".") + std::string(failure.key);
        if (path.empty()) throw QuickPromptBundleDecodingError("The file does not hold a JSON object.");
        const std::string at = "The value at " + path;
        switch (failure.problem) {
        case Problem::missing: throw QuickPromptBundleDecodingError(at + " is missing.");
        case Problem::outOfRange: throw QuickPromptBundleDecodingError(at + " is out of range.");
        default: throw QuickPromptBundleDecodingError(at + " is not " + std::string(kindText(failure.expected)) + ".");
        }
    }

    static constexpr std::string_view kindText(detail::JSONFieldKind kind) {
        switch (kind) {
        case detail::JSONFieldKind::object: return "an object";
        case detail::JSONFieldKind::array: return "an array";
        case detail::JSONFieldKind::text: return "a string";
        case detail::JSONFieldKind::number: return "a number";
        case detail::JSONFieldKind::integer: return "an integer";
        case detail::JSONFieldKind::boolean: return "a boolean";
        case detail::JSONFieldKind::uuid: return "a UUID";
        case detail::JSONFieldKind::date: return "an ISO-8601 date";
        }
        return "a value";
    }
};

using QuickPromptBundleReader = detail::JSONFieldReader<QuickPromptBundleDecodingError, QuickPromptBundleFieldFailures>;

QuickPromptBundle::ExportedQuickPrompt decodedQuickPromptEntry(const nlohmann::json& value, const std::string& path) {
    const QuickPromptBundleReader reader(value, path);
    return {.id = reader.uuid("id"),
            .label = reader.text("label"),
            .prompt = reader.text("prompt"),
            .groupLabel = reader.optionalText("groupLabel"),
            .sortOrder = reader.integer("sortOrder"),
            .isVisible = reader.boolean("isVisible"),
            .isPinned = reader.boolean("isPinned"),
            .isBuiltIn = reader.boolean("isBuiltIn")};
}

}  // namespace

QuickPromptBundle::QuickPromptBundle(Date exportedAt, std::optional<std::string> appVersion,
                                     std::vector<ExportedQuickPrompt> prompts)
    : exportedAt(exportedAt), appVersion(std::move(appVersion)), prompts(std::move(prompts)) {}

QuickPromptBundle QuickPromptBundle::fromPrompts(const std::vector<QuickPrompt>& prompts, Date exportedAt,
                                                 std::optional<std::string> appVersion) {
    std::vector<ExportedQuickPrompt> entries;
    entries.reserve(prompts.size());
    for (const auto& prompt : prompts) {
        entries.push_back({.id = prompt.id,
                           .label = prompt.label,
                           .prompt = prompt.prompt,
                           .groupLabel = prompt.groupLabel,
                           .sortOrder = prompt.sortOrder,
                           .isVisible = prompt.isVisible,
                           .isPinned = prompt.isPinned,
                           .isBuiltIn = prompt.isBuiltIn});
    }
    return QuickPromptBundle(exportedAt, std::move(appVersion), std::move(entries));
}

void QuickPromptBundle::validate() const {
    if (schema != schemaIdentifier) throw QuickPromptBundleError::wrongSchema(schema);
    if (version != currentVersion) throw QuickPromptBundleError::unsupportedVersion(version, currentVersion);
}

QuickPrompt QuickPromptBundle::materialize(const ExportedQuickPrompt& entry, const Date& now) {
    return QuickPrompt{.id = entry.id,
                       .label = entry.label,
                       .prompt = entry.prompt,
                       .groupLabel = entry.groupLabel,
                       .sortOrder = entry.sortOrder,
                       .isVisible = entry.isVisible,
                       .isPinned = entry.isPinned,
                       .isBuiltIn = entry.isBuiltIn && QuickPrompt::builtInIDs().contains(entry.id),
                       .createdAt = now,
                       .updatedAt = now};
}

std::vector<QuickPrompt> QuickPromptBundle::materialized(const Date& now) const {
    std::vector<QuickPrompt> result;
    result.reserve(prompts.size());
    for (const auto& entry : prompts) result.push_back(materialize(entry, now));
    return result;
}

nlohmann::json QuickPromptBundle::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& entry : prompts) {
        nlohmann::json item = nlohmann::json::object();
        item["id"] = entry.id.uuidString();
        item["label"] = entry.label;
        item["prompt"] = entry.prompt;
        if (entry.groupLabel) item["groupLabel"] = *entry.groupLabel;
        item["sortOrder"] = entry.sortOrder;
        item["isVisible"] = entry.isVisible;
        item["isPinned"] = entry.isPinned;
        item["isBuiltIn"] = entry.isBuiltIn;
        entries.push_back(std::move(item));
    }
    nlohmann::json object = nlohmann::json::object();
    object["schema"] = schema;
    object["version"] = version;
    object["exportedAt"] = encoder.dateValue(exportedAt);
    if (appVersion) object["appVersion"] = *appVersion;
    object["prompts"] = std::move(entries);
    return object;
}

std::string QuickPromptBundle::encoded(const JSONEncoder& encoder) const { return encoder.encode(toJSON(encoder)); }

QuickPromptBundle QuickPromptBundle::fromJSON(const nlohmann::json& value) {
    const QuickPromptBundleReader reader(value, "");
    auto schemaFound = reader.text("schema");
    const auto versionFound = reader.integer("version");
    const auto exportedAtFound = reader.date("exportedAt", JSONDateForm::iso8601);
    auto appVersionFound = reader.optionalText("appVersion");
    std::vector<ExportedQuickPrompt> entries;
    const auto& items = reader.array("prompts");
    for (std::size_t index = 0; index < items.size(); ++index) {
        entries.push_back(decodedQuickPromptEntry(items[index], "prompts[" + std::to_string(index) + "]"));
    }
    QuickPromptBundle bundle(exportedAtFound, std::move(appVersionFound), std::move(entries));
    bundle.schema = std::move(schemaFound);
    bundle.version = versionFound;
    return bundle;
}

QuickPromptBundle QuickPromptBundle::decode(std::string_view data) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(data);
    } catch (const nlohmann::json::exception&) {
        throw QuickPromptBundleDecodingError("The file is not valid JSON.");
    }
    return fromJSON(document);
}

std::string QuickPromptBundleError::description() const {
    switch (case_) {
        case Case::wrongSchema:
            return "Not a Tolvane quick-prompts file (schema='" + foundSchema_ + "', expected '" +
                   std::string(QuickPromptBundle::schemaIdentifier) + "').";
        case Case::unsupportedVersion:
            return "Unsupported quick-prompts schema version " + std::to_string(foundVersion_) +
                   "; this build supports version " + std::to_string(supportedVersion_) + ".";
    }
    return {};
}

std::string QuickPromptBundleError::caseName() const {
    return case_ == Case::wrongSchema ? "wrongSchema" : "unsupportedVersion";
}

}  // namespace tolvane
