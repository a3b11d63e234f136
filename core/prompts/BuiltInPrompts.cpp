// The prompts this build ships. Ids and canonical keys never change once
// shipped; a changed text or setting raises the definition's revision, which
// makes the next open give uncustomised rows a new version.

#include "core/prompts/Prompt.hpp"

namespace tolvane {
namespace {

UUID fixedID(std::string_view text) {
    const auto id = UUID::fromString(text);
    if (!id) fatal("invalid built-in prompt id");
    return *id;
}

Prompt definition(std::string_view id, std::string name, Prompt::Category category, std::int64_t sortOrder,
                  std::string canonicalKey, std::int64_t revision, std::string content, const Date& now) {
    Prompt prompt;
    prompt.id = fixedID(id);
    prompt.name = std::move(name);
    prompt.content = std::move(content);
    prompt.category = category;
    prompt.isBuiltIn = true;
    prompt.isVisible = true;
    prompt.isAutoRun = false;
    prompt.sortOrder = sortOrder;
    prompt.createdAt = now;
    prompt.updatedAt = now;
    prompt.canonicalKey = std::move(canonicalKey);
    prompt.lastAppliedCanonicalRevision = revision;
    return prompt;
}

// Control + Option with the digit keys 1, 2 and 3 (virtual key codes 18-20).
constexpr std::uint64_t transformModifiers = KeyboardShortcut::controlModifier | KeyboardShortcut::optionModifier;

}  // namespace

std::vector<Prompt> Prompt::builtInResultPrompts(const Date& now) {
    std::vector<Prompt> prompts;

    auto summary = definition(
        "5B0E6C1A-2D4F-4E8B-9A71-3C5D2E8F1A01", "Summary", Category::result, 0, "result.summary", 2,
        "Summarize the transcript for someone who was not there.\n"
        "\n"
        "Start with two or three sentences that say what the conversation was about and where it ended up. "
        "Then list the main topics under short headings, each with the points, figures and names that matter. "
        "Close with a section \"Decisions\" and a section \"Next steps\" (owner and due date when they were "
        "mentioned); leave a section out when the transcript has nothing for it.\n"
        "\n"
        "Stay faithful to what was said: do not invent facts, and mark anything uncertain as such. "
        "Write in the language of the transcript.",
        now);
    summary.isAutoRun = true;
    summary.includeMeetingNotes = true;
    summary.runningLabel = "Summarizing…";
    prompts.push_back(std::move(summary));

    auto actionItems = definition(
        "5B0E6C1A-2D4F-4E8B-9A71-3C5D2E8F1A02", "Action Items", Category::result, 1, "result.action-items", 1,
        "List every concrete action item from the transcript as a checklist.\n"
        "\n"
        "For each item give the task, who owns it and the due date when one was mentioned, and one short line of "
        "context. Group items by owner. Leave out vague intentions and anything that was already done. "
        "If there are no action items, say so in one sentence.",
        now);
    actionItems.includeMeetingNotes = true;
    actionItems.runningLabel = "Finding action items…";
    prompts.push_back(std::move(actionItems));

    auto decisions = definition(
        "5B0E6C1A-2D4F-4E8B-9A71-3C5D2E8F1A03", "Key Decisions", Category::result, 2, "result.key-decisions", 1,
        "List the decisions that were reached in the transcript.\n"
        "\n"
        "For each decision state what was decided, the reason given, and any open condition or follow-up it "
        "depends on. Then list the questions that were raised but not decided. Do not present proposals or "
        "opinions as decisions.",
        now);
    decisions.runningLabel = "Collecting decisions…";
    prompts.push_back(std::move(decisions));

    auto email = definition(
        "5B0E6C1A-2D4F-4E8B-9A71-3C5D2E8F1A04", "Follow-up Email", Category::result, 3, "result.follow-up-email", 1,
        "Draft a short follow-up email to the participants of this conversation.\n"
        "\n"
        "Thank them briefly, recap the outcome in a few sentences, list the agreed next steps with owners, and "
        "end with the next meeting or deadline if one was set. Keep it friendly, plain and under 200 words. "
        "Output only the email, starting with a subject line.",
        now);
    email.runningLabel = "Drafting email…";
    prompts.push_back(std::move(email));

    return prompts;
}

std::vector<Prompt> Prompt::builtInTransformPrompts(const Date& now) {
    std::vector<Prompt> prompts;

    auto polish = definition(
        "7C1F2A3B-4D5E-4F60-8A1B-2C3D4E5F6A01", "Polish", Category::transform, 0, "transform.polish", 1,
        "Rewrite the selected text so that it reads clearly and correctly.\n"
        "\n"
        "Fix spelling, grammar and punctuation, smooth awkward phrasing and remove filler words and repetitions. "
        "Keep the meaning, the tone, the language and the formatting of the original; do not add content. "
        "Return only the rewritten text.",
        now);
    polish.keyboardShortcut = KeyboardShortcut{transformModifiers, 18, "1"}.jsonText();
    polish.runningLabel = "Polishing…";
    polish.inferenceSettings = PromptInferenceSettings{0.2, std::nullopt, std::nullopt, std::nullopt,
                                                       PromptInferenceSettings::ThinkingMode::disabled, std::nullopt};
    prompts.push_back(std::move(polish));

    auto distill = definition(
        "7C1F2A3B-4D5E-4F60-8A1B-2C3D4E5F6A02", "Distill", Category::transform, 1, "transform.distill", 1,
        "Condense the selected text to its essentials.\n"
        "\n"
        "Keep every fact, number, name and commitment that matters and drop everything else. Aim for at most a "
        "third of the original length; use short bullet points when the text lists several things. Write in the "
        "language of the original. Return only the condensed text.",
        now);
    distill.keyboardShortcut = KeyboardShortcut{transformModifiers, 19, "2"}.jsonText();
    distill.runningLabel = "Distilling…";
    prompts.push_back(std::move(distill));

    auto decide = definition(
        "7C1F2A3B-4D5E-4F60-8A1B-2C3D4E5F6A03", "Decide", Category::transform, 2, "transform.decide", 1,
        "Turn the selected text into a decision aid.\n"
        "\n"
        "State the decision to be made in one sentence, list the options with their main advantages and risks, "
        "and finish with a recommendation and the one question that would most change it. Base everything on "
        "the text; say so when it does not contain enough to decide. Return only the decision aid.",
        now);
    decide.keyboardShortcut = KeyboardShortcut{transformModifiers, 20, "3"}.jsonText();
    decide.runningLabel = "Weighing options…";
    prompts.push_back(std::move(decide));

    return prompts;
}

std::vector<Prompt> Prompt::builtInPrompts(const Date& now) {
    auto all = builtInResultPrompts(now);
    auto transforms = builtInTransformPrompts(now);
    all.insert(all.end(), transforms.begin(), transforms.end());
    return all;
}

Prompt Prompt::classicSummaryPrompt(const Date& now) {
    const auto all = builtInPrompts(now);
    for (const auto& prompt : all) {
        if (prompt.name == "Summary") return prompt;
    }
    return all.front();
}

}  // namespace tolvane
