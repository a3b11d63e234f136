#pragma once
// One version of a prompt's text and settings (table `prompt_versions`).
// JSON keys are the field names; "inferenceSettings", "modelOverride" and
// "changeNote" are left out when absent.

#include "base/EnumTable.hpp"
#include "base/Date.hpp"
#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"
#include "core/records/PromptInferenceSettings.hpp"
#include "core/database/Database.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

struct PromptVersion {
    enum class Origin { user, restore, systemUpdate, import };
    friend constexpr auto enumTable(Origin) {
        using enum Origin;
        return enumRawValues<Origin>({
            {user, "user"},
            {restore, "restore"},
            {systemUpdate, "systemUpdate"},
            {import, "import"},
        });
    }

    UUID id;
    UUID promptId;
    std::int64_t versionNumber = 1;
    std::string content;
    std::optional<PromptInferenceSettings> inferenceSettings;
    std::optional<std::string> modelOverride;
    Origin origin = Origin::user;
    std::optional<std::string> changeNote;
    Date createdAt;

    bool operator==(const PromptVersion&) const = default;

    [[nodiscard]] static PromptVersion fromRow(const Row& row);
    // A plain row insert of all nine columns.
    void insert(Database& db) const;
    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
};

}  // namespace tolvane
