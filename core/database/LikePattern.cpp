#include "core/database/LikePattern.hpp"

namespace tolvane {

std::string escapedLikePattern(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '%' || c == '_') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string containsLikePattern(std::string_view text) {
    std::string pattern = "%";
    pattern += escapedLikePattern(text);
    pattern += '%';
    return pattern;
}

}  // namespace tolvane
