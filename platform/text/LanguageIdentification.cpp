#include "platform/text/LanguageIdentification.hpp"

#include "platform/text/Text.hpp"

#include <unicode/uscript.h>

#include <array>
#include <cstddef>

namespace platform {

namespace {

enum class LetterScript : std::size_t { han, kana, thai, lao, myanmar, hangul, other, count };

LetterScript letterScriptOf(char32_t scalar) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(scalar), &status);
    if (U_FAILURE(status)) return LetterScript::other;
    switch (script) {
        case USCRIPT_HAN: return LetterScript::han;
        case USCRIPT_HIRAGANA:
        case USCRIPT_KATAKANA: return LetterScript::kana;
        case USCRIPT_THAI: return LetterScript::thai;
        case USCRIPT_LAO: return LetterScript::lao;
        case USCRIPT_MYANMAR: return LetterScript::myanmar;
        case USCRIPT_HANGUL: return LetterScript::hangul;
        default: return LetterScript::other;
    }
}

}  // namespace

std::optional<std::string> dominantLanguageCode(std::string_view text) {
    std::array<std::size_t, static_cast<std::size_t>(LetterScript::count)> letters{};
    for (const char32_t scalar : toUTF32(text)) {
        if (!isLetter(scalar)) continue;
        ++letters[static_cast<std::size_t>(letterScriptOf(scalar))];
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < letters.size(); ++i) {
        if (letters[i] > letters[best]) best = i;
    }
    if (letters[best] == 0) return std::nullopt;
    const bool hasKana = letters[static_cast<std::size_t>(LetterScript::kana)] > 0;
    switch (static_cast<LetterScript>(best)) {
        case LetterScript::han: return hasKana ? "ja" : "zh";
        case LetterScript::kana: return "ja";
        case LetterScript::thai: return "th";
        case LetterScript::lao: return "lo";
        case LetterScript::myanmar: return "my";
        case LetterScript::hangul: return "ko";
        default: return std::nullopt;
    }
}

}  // namespace platform
