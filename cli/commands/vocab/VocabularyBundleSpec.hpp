#pragma once
// The description of the vocabulary bundle format that `vocab schema`
// prints: a structured object (`current`, printed with --json) and a plain
// text meant for a person or a coding agent (`humanReadable`), both with the
// same example bundle.

#include "core/text/VocabularyBundle.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

struct VocabularyBundleSpec {
    struct Field {
        std::string path;
        std::string type;
        bool required = false;
        std::string description;

        bool operator==(const Field&) const = default;
    };

    std::string schema;
    std::int64_t version = 0;
    std::string description;
    std::vector<Field> fields;
    VocabularyBundle example;

    [[nodiscard]] static VocabularyBundleSpec current();
    // Every date of it is 2025-04-18T18:13:20Z.
    [[nodiscard]] static VocabularyBundle exampleBundle();
    // The text, ending with the example's JSON ("{}" if it cannot be encoded).
    [[nodiscard]] static std::string humanReadable();

    [[nodiscard]] nlohmann::json toJSON() const;
};

}  // namespace tolvane
