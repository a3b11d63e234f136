#include "whisper/quorvexcore/Utilities.hpp"

#include <fnmatch.h>

#include <cmath>
#include <filesystem>

#include "platform/fs/FileSystem.hpp"
#include "platform/text/Text.hpp"

namespace quorvexcore {

namespace {

// Whether the character is a strong break of a text (end of a sentence).
bool isStrongTextBreak(std::string_view character) {
    return character == "." || character == "!" || character == "?" || character == "\n";
}

// Whether the character is a weak break (a pause inside a sentence).
bool isWeakTextBreak(std::string_view character) {
    return character == "," || character == ";" || character == ":" || character == "-" ||
           character == "\u2013";
}

}  // namespace

float rounded(float value, int places) {
    const float multiplier = std::pow(10.0f, static_cast<float>(places));
    return std::round(value * multiplier) / multiplier;
}

std::vector<std::string> matching(const std::vector<std::string>& texts, std::string_view glob) {
    const std::string pattern(glob);
    std::vector<std::string> matched;
    for (const auto& text : texts) {
        if (::fnmatch(pattern.c_str(), text.c_str(), 0) == 0) matched.push_back(text);
    }
    return matched;
}

std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto) {
    if (upto <= 0 || text.empty()) return std::string(text);
    const auto boundaries = platform::graphemeBoundaries(text);
    std::size_t last = boundaries.size() - 1;  // the boundary at the end of what is kept
    for (int removed = 0; removed < upto && last > 0; ++removed) {
        const std::size_t start = boundaries[last - 1];
        if (text.substr(start, boundaries[last] - start) != character) break;
        --last;
    }
    return std::string(text.substr(0, boundaries[last]));
}

std::optional<std::string> lastNaturalBoundary(std::string_view text, std::int64_t minTokenCount,
                                               const TokenEncoder& encode) {
    const auto boundaries = platform::graphemeBoundaries(text);
    const auto candidate = [&](std::size_t end) -> std::optional<std::string> {
        std::string part = platform::trimmed(text.substr(0, end));
        if (static_cast<std::int64_t>(encode(part).size()) >= minTokenCount) return part;
        return std::nullopt;
    };
    for (const auto isBreak : {isStrongTextBreak, isWeakTextBreak}) {
        // Only the last break of a set is tried: an earlier one gives a shorter part.
        for (std::size_t i = boundaries.size() - 1; i > 0; --i) {
            const std::string_view character = text.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]);
            if (!isBreak(character)) continue;
            if (auto part = candidate(boundaries[i])) return part;
            break;
        }
    }
    for (std::size_t i = boundaries.size() - 1; i > 0; --i) {
        if (text.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]) != " ") continue;
        return candidate(boundaries[i - 1]);
    }
    return std::nullopt;
}

std::string resolveAbsolutePath(std::string_view path) {
    std::string expanded(path);
    if (path.starts_with('~')) {
        const std::size_t slash = path.find('/');
        const std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
        std::optional<std::filesystem::path> home;
        if (user.empty()) {
            home = platform::homeDirectory();
        } else {
            home = platform::homeDirectoryOfUser(std::string(user));
        }
        if (home) {
            std::string folder = home->native();
            while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
            const std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
            expanded = folder == "/" && !rest.empty() ? std::string(rest) : folder + std::string(rest);
        }
    }
    if (expanded.starts_with('/')) return expanded;
    std::error_code error;
    std::string resolved = std::filesystem::current_path(error).native();
    if (!resolved.ends_with('/')) resolved += '/';
    resolved += expanded;
    while (resolved.size() > 1 && resolved.ends_with('/')) resolved.pop_back();
    return resolved;
}

}  // namespace quorvexcore
