#pragma once
// The lifecycle state of one set of models, stored as its raw value 0 to 7.

#include <string_view>

#include "base/EnumTable.hpp"

namespace quorvexcore {

using tolvane::allCases;
using tolvane::caseName;
using tolvane::fromRaw;
using tolvane::rawValue;

enum class ModelState : int {
    unloading = 0,
    unloaded = 1,
    loading = 2,
    loaded = 3,
    prewarming = 4,
    prewarmed = 5,
    downloading = 6,
    downloaded = 7,
};

constexpr auto enumTable(ModelState) {
    using enum ModelState;
    return tolvane::enumCaseNames<ModelState>({
        {unloading, "unloading"},
        {unloaded, "unloaded"},
        {loading, "loading"},
        {loaded, "loaded"},
        {prewarming, "prewarming"},
        {prewarmed, "prewarmed"},
        {downloading, "downloading"},
        {downloaded, "downloaded"},
    });
}

// The text shown for a state: "Unloading", "Unloaded", "Loading", "Loaded",
// "Specializing", "Specialized", "Downloading", "Downloaded".
[[nodiscard]] std::string_view description(ModelState state) noexcept;

// True while work on the models runs: unloading, loading, prewarming, downloading.
[[nodiscard]] constexpr bool isBusy(ModelState state) noexcept {
    return state == ModelState::unloading || state == ModelState::loading || state == ModelState::prewarming ||
           state == ModelState::downloading;
}

}  // namespace quorvexcore
