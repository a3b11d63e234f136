#include "cli/commands/feedback/FeedbackCommand.hpp"

#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "core/foundation/SystemInfo.hpp"
#include "core/telemetry/FeedbackService.hpp"

#include "platform/text/Text.hpp"

#include <cstdio>

namespace tolvane {

namespace {

FeedbackCategory coreCategory(FeedbackCategoryArg category) {
    switch (category) {
        case FeedbackCategoryArg::bug: return FeedbackCategory::bug;
        case FeedbackCategoryArg::feature: return FeedbackCategory::featureRequest;
        case FeedbackCategoryArg::other: return FeedbackCategory::other;
    }
    return FeedbackCategory::other;
}

}  // namespace

CommandConfiguration FeedbackCommand::configuration() const {
    return {.commandName = "feedback",
            .abstract = "Submit feedback from the CLI.",
            .discussion = "Categories: bug, feature, other. Quote multi-word messages: tolvane-cli feedback \"Found a "
                          "bug with...\""};
}

void FeedbackCommand::defineArguments(ArgumentSet& arguments) {
    std::vector<std::string> allowed;
    for (auto category : allCases<FeedbackCategoryArg>) allowed.emplace_back(rawValue(category));
    arguments.option("-c,--category", category_, ValueParser<FeedbackCategoryArg>(fromRaw<FeedbackCategoryArg>),
                     {.help = "Category: bug, feature, other.", .defaultDescription = "other",
                      .allowedValues = std::move(allowed)});
    arguments.argument("message", message_, {.help = "Feedback message."});
    arguments.option("-e,--email", email_, {.help = "Your email (optional, for follow-up)."});
}

void FeedbackCommand::validate() {
    if (platform::trimmed(message_).empty()) throw ValidationError("Feedback message must not be empty.");
}

void FeedbackCommand::run() {
    const FeedbackPayload payload = FeedbackPayload::make(coreCategory(category_), message_, email_, std::nullopt,
                                                          std::nullopt, {}, std::nullopt, SystemInfo::current());
    FeedbackService service(std::nullopt, platform::HttpClient::shared());
    printOut("Submitting feedback...");
    std::fflush(stdout);  // shown before the wait for the service
    service.submitFeedback(payload);
    printOut("Feedback submitted. Thank you!");
    std::fflush(stdout);
}

}  // namespace tolvane
