#include "platform/text/Collator.hpp"

#include "platform/text/LocaleNames.hpp"

#include "base/Error.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

namespace platform {

struct Collator::Impl {
    CollationKind kind;
    std::string locale;
    std::unique_ptr<icu::Collator> collator;
};

Collator::Collator(CollationKind kind, std::string_view localeIdentifier) {
    auto impl = std::make_shared<Impl>();
    impl->kind = kind;
    impl->locale = localeIdentifier.empty() ? currentLocaleIdentifier() : std::string(localeIdentifier);
    icu::Locale locale = icu::Locale::createCanonical(impl->locale.c_str());
    // The POSIX locale (what an unset LANG gives) tailors collation to ASCII
    // code-point order, which would put "Banana" before "apple"; it sorts by
    // the root rules instead.
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    impl->collator.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !impl->collator) {
        // Unknown locales fall back inside ICU; failing here means no data at all.
        tolvane::fatal("ICU collation data is missing");
    }
    if (kind == CollationKind::localizedCaseInsensitive) {
        impl->collator->setStrength(icu::Collator::SECONDARY);
    } else {
        // Identical strength: primary and secondary differences decide first,
        // then case and width, then code points, so only canonically
        // equivalent texts compare the same.
        impl->collator->setStrength(icu::Collator::IDENTICAL);
        impl->collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    impl->collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    impl_ = std::move(impl);
}

Collator Collator::localizedCaseInsensitive(std::string_view localeIdentifier) {
    return Collator(CollationKind::localizedCaseInsensitive, localeIdentifier);
}

Collator Collator::localizedStandard(std::string_view localeIdentifier) {
    return Collator(CollationKind::localizedStandard, localeIdentifier);
}

CollationKind Collator::kind() const { return impl_->kind; }
const std::string& Collator::localeIdentifier() const { return impl_->locale; }

int Collator::compare(std::string_view a, std::string_view b) const {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = impl_->collator->compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a < b ? -1 : (a == b ? 0 : 1);
    return static_cast<int>(r);
}

int Collator::compareBytes(const void* a, int aLength, const void* b, int bLength) const {
    const std::string_view sa(aLength > 0 ? static_cast<const char*>(a) : "", aLength > 0 ? static_cast<std::size_t>(aLength) : 0);
    const std::string_view sb(bLength > 0 ? static_cast<const char*>(b) : "", bLength > 0 ? static_cast<std::size_t>(bLength) : 0);
    return compare(sa, sb);
}

int Collator::collationCallback(void* context, int aLength, const void* a, int bLength, const void* b) {
    return static_cast<const Collator*>(context)->compareBytes(a, aLength, b, bLength);
}

}  // namespace platform
