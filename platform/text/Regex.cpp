#include "platform/text/Regex.hpp"

#include "platform/text/IcuBridge.hpp"
#include "platform/text/TextError.hpp"

#include <unicode/regex.h>
#include <unicode/utypes.h>

#include <string>

namespace platform {

struct Regex::Impl {
    std::string pattern;
    RegexOptions options;
    std::unique_ptr<icu::RegexPattern> compiled;
    std::size_t groupCount = 0;

    // Calls `visit(RegexMatch&&)` for each match until it returns false.
    template <class Visit>
    void forEachMatch(std::string_view text, Visit&& visit) const {
        const auto mapped = icu_bridge::toMappedUnicode(text);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(mapped.text, status));
        if (U_FAILURE(status)) tolvane::fatal("ICU could not create a regular expression matcher");
        while (matcher->find(status) && U_SUCCESS(status)) {
            RegexMatch match;
            match.groups.resize(groupCount + 1);
            for (std::size_t g = 0; g <= groupCount; ++g) {
                const int32_t start = matcher->start(static_cast<int32_t>(g), status);
                const int32_t end = matcher->end(static_cast<int32_t>(g), status);
                if (U_FAILURE(status) || start < 0) continue;
                auto& group = match.groups[g];
                group.matched = true;
                group.utf16Range = {static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
                group.range = {mapped.byteOffsets[static_cast<std::size_t>(start)],
                               mapped.byteOffsets[static_cast<std::size_t>(end)]};
                group.text = std::string(group.range.of(text));
            }
            if (!visit(std::move(match))) return;
        }
        // A match that ran out of backtracking stack must not look like "no
        // more matches".
        if (U_FAILURE(status)) {
            throw TextError(TextError::Kind::regularExpressionFailed, pattern, u_errorName(status));
        }
    }
};

Regex::Regex(std::string_view pattern, RegexOptions options) {
    auto impl = std::make_shared<Impl>();
    impl->pattern = std::string(pattern);
    impl->options = options;
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.anchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options.dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    impl->compiled.reset(
        icu::RegexPattern::compile(icu_bridge::toUnicode(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !impl->compiled) {
        std::string detail = u_errorName(status);
        if (parseError.offset >= 0) detail += " at offset " + std::to_string(parseError.offset);
        throw TextError(TextError::Kind::invalidRegularExpression, std::string(pattern), detail);
    }
    std::unique_ptr<icu::RegexMatcher> probe(impl->compiled->matcher(status));
    if (U_FAILURE(status) || !probe) tolvane::fatal("ICU could not create a regular expression matcher");
    impl->groupCount = static_cast<std::size_t>(probe->groupCount());
    impl_ = std::move(impl);
}

const std::string& Regex::pattern() const { return impl_->pattern; }
RegexOptions Regex::options() const { return impl_->options; }
std::size_t Regex::numberOfCaptureGroups() const { return impl_->groupCount; }

std::vector<RegexMatch> Regex::matches(std::string_view text) const {
    std::vector<RegexMatch> out;
    impl_->forEachMatch(text, [&](RegexMatch&& m) {
        out.push_back(std::move(m));
        return true;
    });
    return out;
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    std::optional<RegexMatch> out;
    impl_->forEachMatch(text, [&](RegexMatch&& m) {
        out = std::move(m);
        return false;
    });
    return out;
}

bool Regex::hasMatch(std::string_view text) const { return firstMatch(text).has_value(); }

std::size_t Regex::numberOfMatches(std::string_view text) const {
    std::size_t n = 0;
    impl_->forEachMatch(text, [&](RegexMatch&&) {
        ++n;
        return true;
    });
    return n;
}

std::string Regex::expandTemplate(const RegexMatch& match, std::string_view tmpl) const {
    std::string out;
    const std::size_t groupCount = match.groups.size() - 1;
    for (std::size_t i = 0; i < tmpl.size();) {
        const char c = tmpl[i];
        if (c == '\\' && i + 1 < tmpl.size()) {
            // The next scalar, whatever it is, is literal.
            const auto next = icu_bridge::decodeUTF8(tmpl, i + 1);
            out.append(tmpl.substr(i + 1, next.length));
            i += 1 + next.length;
        } else if (c == '$' && i + 1 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9') {
            std::size_t group = static_cast<std::size_t>(tmpl[i + 1] - '0');
            i += 2;
            while (i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9') {
                const std::size_t longer = group * 10 + static_cast<std::size_t>(tmpl[i] - '0');
                if (longer > groupCount) break;
                group = longer;
                ++i;
            }
            if (group <= groupCount) out += match.groups[group].text;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

std::string Regex::replaceAll(std::string_view text, std::string_view tmpl) const {
    std::string out;
    std::size_t copied = 0;
    impl_->forEachMatch(text, [&](RegexMatch&& m) {
        out.append(text.substr(copied, m.range().begin - copied));
        out += expandTemplate(m, tmpl);
        copied = m.range().end;
        return true;
    });
    out.append(text.substr(copied));
    return out;
}

std::string Regex::escapePattern(std::string_view text) {
    static constexpr std::string_view metacharacters = "\\*?+[](){}^$|.";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (metacharacters.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string Regex::escapeTemplate(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '$') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace platform
