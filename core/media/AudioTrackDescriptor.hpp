#pragma once
// One audio stream inside a media file, as the track probe lists it. Users
// see `ordinal` + 1 as the track number.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

struct AudioTrackDescriptor {
    // Position among the file's audio streams, from 0, in the order the probe
    // lists them (the number FFmpeg's "0:a:N" stream specifier uses); also
    // the record's identity.
    std::int64_t ordinal = 0;
    // The container's own stream number (the N of "Stream #0:N").
    std::int64_t streamIndex = 0;
    // The stream's language tag exactly as listed, not normalised.
    std::optional<std::string> languageCode;
    // The stream carries the default disposition.
    bool isDefault = false;

    [[nodiscard]] std::int64_t id() const { return ordinal; }

    // "Track 2 — German (Default)": the track number, then the English name
    // of the language (or the code upper-cased when it has no name; nothing
    // for a missing or blank code), then " (Default)" for the default track.
    [[nodiscard]] std::string displayName() const;

    bool operator==(const AudioTrackDescriptor&) const = default;
};

}  // namespace tolvane
