#pragma once
// Availability of a result prompt by meeting label (table
// `prompt_label_policies`): at most one fallback rule (`all`, no label) and
// one rule per label for each prompt. JSON keys are the field names;
// "labelId" is left out when absent.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace tolvane {

class Row;

struct PromptLabelPolicy {
    enum class ScopeKind { all, label };
    friend constexpr auto enumTable(ScopeKind) {
        using enum ScopeKind;
        return enumRawValues<ScopeKind>({{all, "all"}, {label, "label"}});
    }

    UUID id;
    UUID promptId;
    ScopeKind scopeKind = ScopeKind::all;
    std::optional<UUID> labelId;
    bool isAvailable = true;
    Date createdAt;
    Date updatedAt;

    bool operator==(const PromptLabelPolicy&) const = default;

    [[nodiscard]] static PromptLabelPolicy fromRow(const Row& row);
    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
};

}  // namespace tolvane
