#include "core/database/DatabaseJSON.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

const JSONEncoder& databaseJSONEncoder() {
    static const JSONEncoder encoder(JSONEncoder::Options{
        .pretty = false,
        .sortedKeys = true,
        .escapeSlashes = true,
        .dateForm = JSONDateForm::millisecondsSince1970,
    });
    return encoder;
}

std::string databaseJSONText(const nlohmann::json& value) { return databaseJSONEncoder().encode(value); }

}  // namespace tolvane
