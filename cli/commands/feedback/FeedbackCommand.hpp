#pragma once
// `tolvane-cli feedback`: sends a short message to the maker's feedback
// service with the category, an optional e-mail address for follow-up and
// the system information. Plain-text progress only; no JSON mode.

#include "base/EnumTable.hpp"
#include "cli/runner/ParsableCommand.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

enum class FeedbackCategoryArg { bug, feature, other };
constexpr auto enumTable(FeedbackCategoryArg) {
    using enum FeedbackCategoryArg;
    return enumRawValues<FeedbackCategoryArg>({{bug, "bug"}, {feature, "feature"}, {other, "other"}});
}

class FeedbackCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void validate() override;
    void run() override;

private:
    FeedbackCategoryArg category_ = FeedbackCategoryArg::other;
    std::string message_;
    std::optional<std::string> email_;
};

}  // namespace tolvane
