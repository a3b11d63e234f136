#include "core/prompts/QuickPromptBundle.hpp"

#include "base/JSONEncoder.hpp"
#include "base/JSONFieldReader.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using QuickPromptBundleReader = detail::JSONFieldReader<QuickPromptBundleDecodingError>;

QuickPromptBundle::ExportedQuickPrompt decodedQuickPromptEntry(const nlohmann::json& value) {
    const QuickPromptBundleReader reader(value, "quick-prompts entry");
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
    const QuickPromptBundleReader reader(value, "quick-prompts file");
    auto schemaFound = reader.text("schema");
    const auto versionFound = reader.integer("version");
    const auto exportedAtFound = reader.date("exportedAt", JSONDateForm::iso8601);
    auto appVersionFound = reader.optionalText("appVersion");
    std::vector<ExportedQuickPrompt> entries;
    for (const auto& item : reader.array("prompts")) entries.push_back(decodedQuickPromptEntry(item));
    QuickPromptBundle bundle(exportedAtFound, std::move(appVersionFound), std::move(entries));
    bundle.schema = std::move(schemaFound);
    bundle.version = versionFound;
    return bundle;
}

QuickPromptBundle QuickPromptBundle::decode(std::string_view data) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(data);
    } catch (const nlohmann::json::exception& error) {
        throw QuickPromptBundleDecodingError(std::string("not JSON (") + error.what() + ")");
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
