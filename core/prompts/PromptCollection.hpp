#pragma once
// A named group of prompts (table `prompt_collections`). JSON keys are the
// field names; "colorToken" is left out when absent.

#include "base/Date.hpp"
#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

class Row;

struct PromptCollection {
    UUID id;
    std::string name;
    std::optional<std::string> colorToken;
    std::int64_t sortOrder = 0;
    Date createdAt;
    Date updatedAt;

    bool operator==(const PromptCollection&) const = default;

    [[nodiscard]] static PromptCollection fromRow(const Row& row);
    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
};

}  // namespace tolvane
