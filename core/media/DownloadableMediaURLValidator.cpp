#include "core/media/DownloadableMediaURLValidator.hpp"

#include "core/media/LinkText.hpp"
#include "platform/text/Text.hpp"

#include <string>

namespace tolvane::DownloadableMediaURLValidator {

bool isDownloadableMediaURL(std::string_view text) {
    const std::string link = linktext::trimmed(text);
    if (link.empty() || linktext::containsWhitespace(link)) return false;
    const std::string lower = platform::asciiLowercased(link);
    if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
    const std::string_view remainder = std::string_view(link).substr(link.find("://") + 3);
    if (remainder.empty() || remainder.front() == '/') return false;
    const std::string_view authority = remainder.substr(0, remainder.find_first_of("/?#"));
    return !authority.empty();
}

}  // namespace tolvane::DownloadableMediaURLValidator
