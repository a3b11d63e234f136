#pragma once
// Recognises a link to one YouTube video and extracts its 11-character
// identifier, from the text alone. A text that is not such a link gives no
// identifier; nothing here fails or throws.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::YouTubeURLValidator {

// The identifier of a watch ("/watch?v=…"), shorts, embed or "/v/" link on
// the service's main, "www." or "m." host, or of a short link (its first
// path segment). The text is trimmed; one with white space inside gives
// none; one without "://" is read as a secure link. The host is compared in
// lower case and without its port, exactly (no other sub-host, no trailing
// dot). An identifier is 11 characters of letters, digits, "_" and "-".
[[nodiscard]] std::optional<std::string> extractVideoID(std::string_view text);

// Whether `extractVideoID` gives an identifier.
[[nodiscard]] bool isYouTubeURL(std::string_view text);

}  // namespace tolvane::YouTubeURLValidator
