#include "platform/text/IcuBridge.hpp"

#include <unicode/locid.h>

namespace platform::icu_bridge {

DecodedScalar decodeUTF8(std::string_view text, std::size_t offset) {
    constexpr DecodedScalar bad{U'\uFFFD', 1};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(offset);
    if (b0 < 0x80) return {b0, 1};
    std::size_t length;
    char32_t scalar;
    char32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, scalar = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, scalar = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, scalar = b0 & 0x07, minimum = 0x10000;
    } else {
        return bad;
    }
    if (offset + length > text.size()) return bad;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(offset + i);
        if ((b & 0xC0) != 0x80) return bad;
        scalar = (scalar << 6) | (b & 0x3F);
    }
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return bad;
    return {scalar, length};
}

void appendUTF8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

icu::UnicodeString toUnicode(std::string_view text) {
    icu::UnicodeString out;
    for (std::size_t i = 0; i < text.size();) {
        const auto d = decodeUTF8(text, i);
        out.append(static_cast<UChar32>(d.scalar));
        i += d.length;
    }
    return out;
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.length()));
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        // An unpaired surrogate comes back as itself; appendUTF8 replaces it.
        appendUTF8(out, static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

MappedUnicode toMappedUnicode(std::string_view text) {
    MappedUnicode m;
    m.byteOffsets.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        const auto d = decodeUTF8(text, i);
        m.text.append(static_cast<UChar32>(d.scalar));
        m.byteOffsets.push_back(i);
        if (d.scalar > 0xFFFF) m.byteOffsets.push_back(i);
        i += d.length;
    }
    m.byteOffsets.push_back(text.size());
    return m;
}

icu::BreakIterator* breakIterator(BreakKind kind, const char* locale, std::unique_ptr<icu::BreakIterator>& owned) {
    auto create = [kind](const icu::Locale& loc) -> icu::BreakIterator* {
        UErrorCode status = U_ZERO_ERROR;
        icu::BreakIterator* it = nullptr;
        switch (kind) {
            case BreakKind::character: it = icu::BreakIterator::createCharacterInstance(loc, status); break;
            case BreakKind::word: it = icu::BreakIterator::createWordInstance(loc, status); break;
            case BreakKind::sentence: it = icu::BreakIterator::createSentenceInstance(loc, status); break;
        }
        if (U_FAILURE(status)) {
            delete it;
            return nullptr;
        }
        return it;
    };
    if (locale == nullptr || *locale == '\0') {
        thread_local std::unique_ptr<icu::BreakIterator> cached[3];
        auto& slot = cached[static_cast<int>(kind)];
        if (!slot) slot.reset(create(icu::Locale::getRoot()));
        return slot.get();
    }
    owned.reset(create(icu::Locale(locale)));
    return owned.get();
}

}  // namespace platform::icu_bridge
