#pragma once
// Availability of a result prompt for meetings (table
// `prompt_meeting_policies`): one 'all' rule per prompt, or one rule per
// meeting type. An auto-run rule is always available (a table check).

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/UUID.hpp"
#include "core/database/Database.hpp"
#include "core/prompts/Prompt.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane {

struct PromptMeetingPolicy {
    enum class ScopeKind { all, type };
    friend constexpr auto enumTable(ScopeKind) {
        using enum ScopeKind;
        return enumRawValues<ScopeKind>({{all, "all"}, {type, "type"}});
    }

    UUID id;
    UUID promptId;
    ScopeKind scopeKind = ScopeKind::all;
    std::optional<UUID> meetingTypeId;
    bool isAvailable = true;
    bool isAutoRun = false;
    std::optional<std::int64_t> sortOrder;
    Date createdAt;
    Date updatedAt;

    bool operator==(const PromptMeetingPolicy&) const = default;

    [[nodiscard]] static PromptMeetingPolicy fromRow(const Row& row);
    // The rule a new result prompt starts with: every meeting, available,
    // auto-run when the prompt auto-runs for meetings, the prompt's sort
    // order, stamped with its `createdAt`. None for a transform prompt.
    [[nodiscard]] static std::optional<PromptMeetingPolicy> defaultFor(const Prompt& prompt);
    // A plain row insert of all nine columns.
    void insert(Database& db) const;
};

}  // namespace tolvane
