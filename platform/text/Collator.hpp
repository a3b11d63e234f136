#pragma once
// Locale-aware ordering of texts.
//
// - localizedCaseInsensitive: the locale's collation at secondary strength:
//   case and width are ignored, accents are not ("apple" < "Banana" < "cherry",
//   "Apple" equals "apple").
// - localizedStandard: the file-browser order: case-insensitive and
//   width-insensitive first, digit runs compared by value ("track9" <
//   "track10"), and texts that differ only in case or width still get a fixed
//   order; it reports two texts as the same only when they are canonically
//   equivalent.
//
// The POSIX locale ("en_US_POSIX", the default when LANG is unset) orders by
// the root collation rather than by ASCII code points.
//
// A Collator is immutable after construction; copies share the same ICU
// collator and may be used from any thread.

#include <memory>
#include <string>
#include <string_view>

namespace platform {

enum class CollationKind { localizedCaseInsensitive, localizedStandard };

class Collator {
public:
    // `localeIdentifier` such as "en_US" or "de"; empty means the current locale
    // (`currentLocaleIdentifier()`).
    explicit Collator(CollationKind kind, std::string_view localeIdentifier = {});

    [[nodiscard]] static Collator localizedCaseInsensitive(std::string_view localeIdentifier = {});
    [[nodiscard]] static Collator localizedStandard(std::string_view localeIdentifier = {});

    [[nodiscard]] CollationKind kind() const;
    [[nodiscard]] const std::string& localeIdentifier() const;

    // Negative, zero or positive as `a` orders before, with or after `b`.
    [[nodiscard]] int compare(std::string_view a, std::string_view b) const;
    [[nodiscard]] bool less(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }
    [[nodiscard]] bool same(std::string_view a, std::string_view b) const { return compare(a, b) == 0; }

    // Compares two UTF-8 byte buffers (not NUL-terminated).
    [[nodiscard]] int compareBytes(const void* a, int aLength, const void* b, int bLength) const;

    // A callback with the shape of SQLite's collation function
    // (`sqlite3_create_collation_v2(db, name, SQLITE_UTF8, &collator,
    // &Collator::collationCallback, nullptr)`); `context` is a `const Collator*`
    // that must outlive the registration.
    static int collationCallback(void* context, int aLength, const void* a, int bLength, const void* b);

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace platform
