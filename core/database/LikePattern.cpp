#include "core/database/LikePattern.hpp"

namespace tolvane {

std::string escapedLikePattern(std::string_view text, char escape) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == escape || c == '%' || c == '_') escaped += escape;
        escaped += c;
    }
    return escaped;
}

std::string containsLikePattern(std::string_view text, char escape) {
    std::string pattern = "%";
    pattern += escapedLikePattern(text, escape);
    pattern += '%';
    return pattern;
}

}  // namespace tolvane
