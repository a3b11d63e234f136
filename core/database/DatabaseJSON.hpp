#pragma once
// The JSON form of values stored in JSON columns: compact, keys sorted, "/"
// escaped, dates as milliseconds since 1970. Records that keep lists or nested
// records in a column build their nlohmann value and store this text.

#include "base/JSONEncoder.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tolvane {

// The encoder of JSON columns (its `dateValue` gives the stored date form).
[[nodiscard]] const JSONEncoder& databaseJSONEncoder();

// The column text of `value`. Throws JSONEncodingError for NaN or infinity.
[[nodiscard]] std::string databaseJSONText(const nlohmann::json& value);

}  // namespace tolvane
