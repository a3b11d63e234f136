#include "platform/text/TextError.hpp"

#include <utility>

namespace platform {

TextError::TextError(Kind kind, std::string subject, std::string detail)
    : kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)) {}

std::string TextError::description() const {
    std::string text;
    switch (kind_) {
        case Kind::invalidRegularExpression: text = "The regular expression \"" + subject_ + "\" is invalid"; break;
        case Kind::regularExpressionFailed: text = "Matching the regular expression \"" + subject_ + "\" failed"; break;
        case Kind::invalidDateFormatPattern: text = "The date format pattern \"" + subject_ + "\" is invalid"; break;
        case Kind::unknownTimeZone: text = "The time zone \"" + subject_ + "\" is not known"; break;
    }
    if (!detail_.empty()) text += ": " + detail_;
    text += ".";
    return text;
}

}  // namespace platform
