#pragma once
// Which language-model formatter prompt applies to a dictation and where it
// came from: an exact application profile, a category profile or the global
// prompt, and for a profile its id, name and origin.

#include "base/EnumTable.hpp"
#include "base/UUID.hpp"
#include "core/dictation/Dictation.hpp"

#include <optional>
#include <string>

namespace tolvane {

// Whether a formatter profile was written by the user or made from a template.
enum class AIFormatterProfileOrigin { custom, template_ };
constexpr auto enumTable(AIFormatterProfileOrigin) {
    using enum AIFormatterProfileOrigin;
    return enumRawValues<AIFormatterProfileOrigin>({{custom, "custom"}, {template_, "template"}});
}

struct AIFormatterPromptResolution {
    std::string promptTemplate;
    AIFormatterProfileMatchKind matchKind = AIFormatterProfileMatchKind::global;
    std::optional<UUID> profileID;
    std::optional<std::string> profileName;
    std::optional<AIFormatterProfileOrigin> profileOrigin;

    bool operator==(const AIFormatterPromptResolution&) const = default;
};

}  // namespace tolvane
