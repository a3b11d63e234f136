#pragma once
// Private helpers shared by the ICU-backed sources of this folder. Not part of
// the public interface: it pulls in ICU headers.

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::icu_bridge {

struct DecodedScalar {
    char32_t scalar;
    std::size_t length;  // bytes consumed, at least 1
};

// Decodes the scalar at `offset`. Ill-formed input gives U+FFFD for one byte.
DecodedScalar decodeUTF8(std::string_view text, std::size_t offset);
void appendUTF8(std::string& out, char32_t scalar);

// UTF-8 into ICU's UTF-16 string, with the same replacement rule as decodeUTF8.
icu::UnicodeString toUnicode(std::string_view text);
std::string toUTF8(const icu::UnicodeString& text);

// UTF-16 text plus, for each code-unit index (and one past the end), the byte
// offset in the UTF-8 source where that unit's scalar starts.
struct MappedUnicode {
    icu::UnicodeString text;
    std::vector<std::size_t> byteOffsets;
};
MappedUnicode toMappedUnicode(std::string_view text);

enum class BreakKind { character, word, sentence };

// Calls `visit(begin, end, ruleStatus)` for each segment of `text` in order,
// with UTF-8 byte offsets. An empty locale means the root locale.
template <class Visit>
void forEachSegment(BreakKind kind, std::string_view text, const char* locale, Visit&& visit);

// The break iterator for `kind` and `locale`: cached per thread for the root
// locale, fresh otherwise. Returns null only when ICU cannot create one.
icu::BreakIterator* breakIterator(BreakKind kind, const char* locale, std::unique_ptr<icu::BreakIterator>& owned);

template <class Visit>
void forEachSegment(BreakKind kind, std::string_view text, const char* locale, Visit&& visit) {
    if (text.empty()) return;
    std::unique_ptr<icu::BreakIterator> owned;
    icu::BreakIterator* it = breakIterator(kind, locale, owned);
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (it == nullptr || U_FAILURE(status)) {
        if (ut != nullptr) utext_close(ut);
        visit(std::size_t{0}, text.size(), 0);
        return;
    }
    struct Segment {
        std::size_t begin, end;
        int32_t status;
    };
    std::vector<Segment> segments;
    it->setText(ut, status);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        segments.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end), it->getRuleStatus()});
    }
    // Detach the iterator from the caller's bytes before they go away; visiting
    // after that keeps the per-thread iterator free for nested use.
    icu::UnicodeString empty;
    it->setText(empty);
    utext_close(ut);
    for (const auto& s : segments) visit(s.begin, s.end, s.status);
}

}  // namespace platform::icu_bridge
