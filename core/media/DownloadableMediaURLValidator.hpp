#pragma once
// Whether a text is a web address that can be handed to a media downloader.
// The rule is purely textual: no name is resolved, no server contacted and no
// file extension looked at.

#include <string_view>

namespace tolvane::DownloadableMediaURLValidator {

// True for a text that, trimmed of white space and line breaks, holds no
// white space, starts with "http://" or "https://" in any letter case and
// has a non-empty authority (the text after "://" up to the first "/", "?"
// or "#"). User information, ports and address literals are accepted; path,
// query and fragment are not examined.
[[nodiscard]] bool isDownloadableMediaURL(std::string_view text);

}  // namespace tolvane::DownloadableMediaURLValidator
