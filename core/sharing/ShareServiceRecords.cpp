#include "core/sharing/ShareServiceRecords.hpp"

#include "base/JSONEncoder.hpp"

#include <nlohmann/json.hpp>

namespace tolvane::ShareServiceJSON {

std::vector<std::uint8_t> encode(const ShareDeleteRequestBody& body) {
    nlohmann::json object = nlohmann::json::object();
    object["locatorCommitment"] = body.locatorCommitment;
    const auto text = JSONEncoder(JSONEncoder::Options{.pretty = false, .sortedKeys = true, .escapeSlashes = false,
                                                       .dateForm = JSONDateForm::iso8601})
                          .encode(object);
    return {text.begin(), text.end()};
}

}  // namespace tolvane::ShareServiceJSON
