#include "core/prompts/QuickPrompt.hpp"

#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <mutex>
#include <unordered_map>

namespace tolvane {
namespace {

struct BuiltIn {
    const char* id;
    const char* label;
    const char* groupLabel;  // null for the pinned ones
    std::int64_t sortOrder;
    bool isPinned;
    const char* telemetryGroup;
    const char* telemetryLabel;
    const char* prompt;
};

constexpr BuiltIn builtIns[] = {
    {"242D9804-A7C5-4C0A-8A7A-B075957BC1E5", "Summarize so far", "CATCH UP", 0, false, "catch_up", "summarize_so_far",
     "Give a concise summary of the meeting so far. Focus on the main topics, decisions made, and any clear "
     "conclusions. Skip verbal filler."},
    {"7218D518-9B15-41C1-B5A9-060FD1BB5554", "What did I miss?", "CATCH UP", 1, false, "catch_up", "what_did_i_miss",
     "Catch me up on the most recent shifts in the meeting \u2014 the latest decisions, new arguments, or topic "
     "changes. Skip what was clearly settled earlier. Be terse, signal-rich."},
    {"6D0E7D82-50C1-48A3-B485-6616DC273D18", "Decisions made", "CAPTURE", 2, false, "capture", "decisions_made",
     "List the decisions reached in the meeting so far. For each, note what was decided and the brief context that "
     "explains why. Skip topics that were only discussed without a decision."},
    {"F678E4F0-4128-4FD5-80FC-96D6EDC330BF", "Action items", "CAPTURE", 3, false, "capture", "action_items",
     "List concrete action items from the meeting so far \u2014 what needs to happen next, by whom, and by when if "
     "mentioned. Be specific. Skip vague intentions."},
    {"FEEDC4DD-D9B3-4AB0-BCCA-709A1517E23F", "Who owns what?", "CAPTURE", 4, false, "capture", "who_owns_what",
     "Map who owns what from the meeting so far \u2014 assignments, commitments, areas of responsibility. If "
     "ownership for an item is unclear or unstated, flag that explicitly."},
    {"AE32274B-E3E7-4950-A16E-F1DF64660FB2", "What's unresolved?", "CHALLENGE", 5, false, "challenge", "unresolved",
     "List the open questions, unmade decisions, or topics still hanging from the meeting so far. Be specific."},
    {"7107DFB7-F2F0-44E6-864A-5FFD3BC45798", "What question is worth asking?", "CHALLENGE", 6, false, "challenge",
     "question_worth_asking",
     "Based on the meeting so far, suggest one sharp, useful question I could ask next that would advance the "
     "discussion or surface something important that hasn't been addressed."},
    {"9A80A522-A54C-4A57-BA71-43F5F054714F", "What's worth pushing back on?", "CHALLENGE", 7, false, "challenge",
     "pushback",
     "Identify any claims, assumptions, or decisions in the meeting so far that deserve scrutiny. What might be "
     "wrong, weak, or worth challenging?"},
    {"AFC8F517-E186-41C7-A39F-0BE0FAF4E9EA", "Where are we going in circles?", "CHALLENGE", 8, false, "challenge",
     "going_in_circles",
     "Have we revisited the same topic or argument without making progress? If so, point out where we're looping "
     "and what would actually move things forward."},
    {"9EC1C9BC-92BC-417E-ACC4-7F7633102DB1", "Tell me more", nullptr, 0, true, "follow_up", "tell_me_more",
     "Expand on your previous response with more concrete detail from the meeting itself \u2014 quotes, specifics, "
     "who said what. Surface nuances or caveats you compressed out the first time."},
    {"DE860BF2-E6B2-4E05-9A77-D678F68FA86D", "Why?", nullptr, 1, true, "follow_up", "why",
     "Explain the reasoning behind your previous answer. What from the meeting transcript supports it?"},
    {"EB113B55-D5EE-44C1-A208-D5D5474CF4E2", "Give an example", nullptr, 2, true, "follow_up", "give_example",
     "Give one specific, concrete example that illustrates your previous response. Pull it from the meeting itself "
     "\u2014 a moment, exchange, or quote. If the meeting doesn't contain a clean example, say so plainly and offer "
     "the closest analogue."},
    {"3256EB3B-7436-4019-9367-7AAB5698B3EC", "Counter-argument?", nullptr, 3, true, "follow_up", "counter_argument",
     "What's the strongest counter-argument to your previous response? Steelman the opposing view, and use "
     "anything in the meeting that supports it."},
    {"D7216011-7568-4B1E-87E0-F32A5EF0EAA3", "TL;DR", nullptr, 4, true, "follow_up", "tldr",
     "Give the punchy, no-fluff TL;DR of your previous response \u2014 one or two sentences. No headers, no list, "
     "no preamble."},
};

std::optional<std::string> normalizedGroup(const std::optional<std::string>& label) {
    if (!label) return std::nullopt;
    auto trimmed = platform::trimmed(*label);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

Date decodeDate(const nlohmann::json& value, JSONDateForm form, const char* key) {
    switch (form) {
        case JSONDateForm::iso8601:
            if (value.is_string()) {
                if (auto date = Date::fromISO8601(value.get_ref<const std::string&>())) return *date;
            }
            break;
        case JSONDateForm::millisecondsSince1970:
            if (value.is_number()) return Date::fromMillisecondsSince1970(static_cast<std::int64_t>(std::llround(value.get<double>())));
            break;
        case JSONDateForm::secondsSinceReferenceDate:
            if (value.is_number()) return Date::fromSecondsSinceReferenceDate(value.get<double>());
            break;
    }
    throw QuickPromptDecodingError(std::string("\"") + key + "\" is not a date");
}

}  // namespace

QuickPrompt QuickPrompt::fromRow(const Row& row) {
    return QuickPrompt{row.uuid("id"),          row.text("label"),           row.text("prompt"),
                       row.optionalText("groupLabel"), row.integer("sortOrder"), row.boolean("isVisible"),
                       row.boolean("isPinned"), row.boolean("isBuiltIn"),     row.date("createdAt"),
                       row.date("updatedAt")};
}

nlohmann::json QuickPrompt::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json object = nlohmann::json::object();
    object["id"] = id.uuidString();
    object["label"] = label;
    object["prompt"] = prompt;
    if (groupLabel) object["groupLabel"] = *groupLabel;
    object["sortOrder"] = sortOrder;
    object["isVisible"] = isVisible;
    object["isPinned"] = isPinned;
    object["isBuiltIn"] = isBuiltIn;
    object["createdAt"] = encoder.dateValue(createdAt);
    object["updatedAt"] = encoder.dateValue(updatedAt);
    return object;
}

QuickPrompt QuickPrompt::fromJSON(const nlohmann::json& value, JSONDateForm dateForm) {
    if (!value.is_object()) throw QuickPromptDecodingError("not an object");
    const auto require = [&](const char* key) -> const nlohmann::json& {
        const auto it = value.find(key);
        if (it == value.end() || it->is_null()) throw QuickPromptDecodingError(std::string("\"") + key + "\" is missing");
        return *it;
    };
    const auto text = [&](const char* key) {
        const auto& field = require(key);
        if (!field.is_string()) throw QuickPromptDecodingError(std::string("\"") + key + "\" is not a text");
        return field.get<std::string>();
    };
    const auto flag = [&](const char* key) {
        const auto& field = require(key);
        if (!field.is_boolean()) throw QuickPromptDecodingError(std::string("\"") + key + "\" is not a Boolean");
        return field.get<bool>();
    };
    QuickPrompt result;
    const auto id = UUID::fromString(text("id"));
    if (!id) throw QuickPromptDecodingError("\"id\" is not a UUID");
    result.id = *id;
    result.label = text("label");
    result.prompt = text("prompt");
    if (const auto group = value.find("groupLabel"); group != value.end() && !group->is_null()) {
        if (!group->is_string()) throw QuickPromptDecodingError("\"groupLabel\" is not a text");
        result.groupLabel = group->get<std::string>();
    }
    const auto& order = require("sortOrder");
    if (!order.is_number_integer()) throw QuickPromptDecodingError("\"sortOrder\" is not an integer");
    result.sortOrder = order.get<std::int64_t>();
    result.isVisible = flag("isVisible");
    result.isPinned = flag("isPinned");
    result.isBuiltIn = flag("isBuiltIn");
    result.createdAt = decodeDate(require("createdAt"), dateForm, "createdAt");
    result.updatedAt = decodeDate(require("updatedAt"), dateForm, "updatedAt");
    return result;
}

std::vector<QuickPrompt> QuickPrompt::builtInPrompts(const Date& now) {
    std::vector<QuickPrompt> prompts;
    prompts.reserve(std::size(builtIns));
    for (const auto& builtIn : builtIns) {
        prompts.push_back(QuickPrompt{*UUID::fromString(builtIn.id), builtIn.label, builtIn.prompt,
                                      builtIn.groupLabel ? std::optional<std::string>(builtIn.groupLabel) : std::nullopt,
                                      builtIn.sortOrder, true, builtIn.isPinned, true, now, now});
    }
    return prompts;
}

std::optional<QuickPrompt> QuickPrompt::builtInPrompt(const UUID& id, const Date& now) {
    for (auto& prompt : builtInPrompts(now)) {
        if (prompt.id == id) return prompt;
    }
    return std::nullopt;
}

const std::unordered_set<UUID>& QuickPrompt::builtInIDs() {
    static const std::unordered_set<UUID> ids = [] {
        std::unordered_set<UUID> set;
        for (const auto& prompt : builtInPrompts(Date())) set.insert(prompt.id);
        return set;
    }();
    return ids;
}

QuickPromptTelemetryIdentity QuickPrompt::telemetryIdentity() const {
    static const std::unordered_map<UUID, QuickPromptTelemetryIdentity> identities = [] {
        std::unordered_map<UUID, QuickPromptTelemetryIdentity> map;
        for (const auto& builtIn : builtIns) {
            map.emplace(*UUID::fromString(builtIn.id),
                        QuickPromptTelemetryIdentity{builtIn.telemetryGroup, builtIn.telemetryLabel});
        }
        return map;
    }();
    if (!isBuiltIn) return QuickPromptTelemetryIdentity::custom();
    const auto builtIn = builtInPrompt(id, Date());
    if (!builtIn) return QuickPromptTelemetryIdentity::custom();
    const auto ownGroup = normalizedGroup(groupLabel);
    const auto defaultGroup = normalizedGroup(builtIn->groupLabel);
    const bool groupsEqual = (!ownGroup && !defaultGroup) ||
                             (ownGroup && defaultGroup && platform::canonicallyEquivalent(*ownGroup, *defaultGroup));
    if (!platform::canonicallyEquivalent(label, builtIn->label) ||
        !platform::canonicallyEquivalent(prompt, builtIn->prompt) || !groupsEqual) {
        return QuickPromptTelemetryIdentity::custom();
    }
    const auto it = identities.find(id);
    return it == identities.end() ? QuickPromptTelemetryIdentity::custom() : it->second;
}

}  // namespace tolvane
