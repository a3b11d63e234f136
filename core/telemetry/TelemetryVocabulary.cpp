#include "core/telemetry/TelemetryVocabulary.hpp"

#include "platform/text/Text.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace tolvane {

// ---------------------------------------------------------------- derivations

namespace {

using IdentifierSet = std::unordered_set<std::string_view>;

struct CategorySets {
    IdentifierSet browser{"com.apple.safari", "com.apple.safaritechnologypreview", "org.mozilla.firefox",
                          "org.mozilla.firefoxdeveloperedition", "com.microsoft.edgemac", "com.brave.browser",
                          "company.thebrowser.browser", "company.thebrowser.dia", "com.operasoftware.opera",
                          "com.vivaldi.vivaldi"};
    IdentifierSet messaging{"com.tinyspeck.slackmacgap", "com.apple.ichat", "com.apple.mobilesms",
                            "net.whatsapp.whatsapp", "com.hnc.discord", "ru.keepcoder.telegram",
                            "org.telegram.desktop", "com.microsoft.teams", "com.microsoft.teams2",
                            "org.whispersystems.signal-desktop", "com.facebook.archon"};
    IdentifierSet email{"com.apple.mail", "com.microsoft.outlook", "com.readdle.smartemail-mac", "it.bloop.airmail2",
                        "com.mimestream.mimestream"};
    IdentifierSet notes{"com.apple.notes", "md.obsidian", "net.shinyfrog.bear", "notion.id", "com.lukilabs.lukiapp",
                        "com.agiletortoise.drafts-osx"};
    IdentifierSet docs{"com.apple.iwork.pages", "com.apple.textedit",    "com.microsoft.word",
                       "com.ulyssesapp.mac",    "com.soulmen.ulysses3", "pro.writer.mac",
                       "com.literatureandlatte.scrivener3"};
    IdentifierSet code{"com.apple.dt.xcode", "com.todesktop.230313mzl4w4u92", "com.sublimetext.4", "com.sublimetext.3",
                       "dev.zed.zed",        "com.panic.nova",                "com.github.atom",   "com.google.android.studio"};
    IdentifierSet terminal{"com.apple.terminal",    "com.googlecode.iterm2", "dev.warp.warp-stable",
                           "com.mitchellh.ghostty", "org.alacritty",         "net.kovidgoyal.kitty",
                           "co.zeit.hyper",         "com.github.wez.wezterm"};
};

const CategorySets& categorySets() {
    static const CategorySets sets;
    return sets;
}

}  // namespace

TelemetryAppCategory telemetryAppCategoryForBundleID(std::string_view id) {
    const auto& sets = categorySets();
    if (id.starts_with("com.jetbrains.")) return TelemetryAppCategory::code;
    if (id.starts_with("com.microsoft.vscode")) return TelemetryAppCategory::code;
    if (id.starts_with("com.google.chrome")) return TelemetryAppCategory::browser;
    if (sets.browser.contains(id)) return TelemetryAppCategory::browser;
    if (sets.messaging.contains(id)) return TelemetryAppCategory::messaging;
    if (sets.email.contains(id)) return TelemetryAppCategory::email;
    if (sets.notes.contains(id)) return TelemetryAppCategory::notes;
    if (sets.docs.contains(id)) return TelemetryAppCategory::docs;
    if (sets.code.contains(id)) return TelemetryAppCategory::code;
    if (sets.terminal.contains(id)) return TelemetryAppCategory::terminal;
    return TelemetryAppCategory::other;
}

TelemetryAppCategory telemetryAppCategory(const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier) return TelemetryAppCategory::other;
    const std::string normalized = platform::lowercased(platform::trimmed(*bundleIdentifier));
    if (normalized.empty()) return TelemetryAppCategory::other;
    return telemetryAppCategoryForBundleID(normalized);
}

TelemetryActivationWindow telemetryActivationWindow(std::optional<double> seconds) {
    if (!seconds || std::isnan(*seconds) || *seconds < 0) return TelemetryActivationWindow::unknown;
    const double value = *seconds;
    if (value < 60) return TelemetryActivationWindow::underMinute;
    if (value < 3600) return TelemetryActivationWindow::underHour;
    if (value < 86400) return TelemetryActivationWindow::underDay;
    if (value < 604800) return TelemetryActivationWindow::underWeek;
    return TelemetryActivationWindow::overWeek;
}

TelemetryTransformName telemetryTransformName(const std::optional<std::string>& builtInName, bool isBuiltIn) {
    if (!isBuiltIn || !builtInName) return TelemetryTransformName::custom;
    const std::string name = platform::lowercased(*builtInName);
    if (name == "polish") return TelemetryTransformName::polish;
    if (name == "distill") return TelemetryTransformName::distill;
    if (name == "decide") return TelemetryTransformName::decide;
    return TelemetryTransformName::custom;
}

TelemetryMicStallSignature telemetryMicStallSignature(telemetry::MicStallSignature signature) {
    switch (signature) {
        case telemetry::MicStallSignature::micMissing: return TelemetryMicStallSignature::micMissing;
        case telemetry::MicStallSignature::micSilent: return TelemetryMicStallSignature::micSilent;
        case telemetry::MicStallSignature::micGap: return TelemetryMicStallSignature::micGap;
    }
    return TelemetryMicStallSignature::micMissing;
}

TelemetryLLMSource telemetryLLMSource(TelemetryChatSource source) {
    return source == TelemetryChatSource::meetingAsk ? TelemetryLLMSource::meetingAsk
                                                     : TelemetryLLMSource::transcriptChat;
}

TelemetryLLMSource telemetryLLMSource(TelemetryFormatterSource source) {
    return source == TelemetryFormatterSource::dictation ? TelemetryLLMSource::dictation
                                                         : TelemetryLLMSource::transcription;
}

TelemetryMeetingOperationTrigger telemetryMeetingOperationTrigger(TelemetryMeetingRecordingTrigger trigger) {
    switch (trigger) {
        case TelemetryMeetingRecordingTrigger::manual: return TelemetryMeetingOperationTrigger::manual;
        case TelemetryMeetingRecordingTrigger::hotkey: return TelemetryMeetingOperationTrigger::hotkey;
        case TelemetryMeetingRecordingTrigger::calendarAutoStart:
            return TelemetryMeetingOperationTrigger::calendarAutoStart;
    }
    return TelemetryMeetingOperationTrigger::manual;
}

namespace TelemetryMeetingRecoveryPhases {

const std::map<std::string, int, std::less<>>& phaseSortOrder() {
    static const auto order = [] {
        std::map<std::string, int, std::less<>> result;
        int position = 0;
        for (auto state : allCases<telemetry::MeetingRecordingLockState>) {
            result.emplace(std::string(rawValue(state)), position++);
        }
        return result;
    }();
    return order;
}

std::string aggregate(const std::vector<telemetry::MeetingRecordingLockState>& lockStates) {
    std::vector<std::string> raw;
    raw.reserve(lockStates.size());
    for (auto state : lockStates) raw.emplace_back(rawValue(state));
    return aggregate(raw);
}

std::string aggregate(const std::vector<std::string>& rawPhases) {
    if (rawPhases.empty()) return std::string(unknown);
    const auto& order = phaseSortOrder();
    std::map<std::string, int> counts;
    for (const auto& phase : rawPhases) {
        std::string name = platform::trimmed(phase);
        if (name.empty() || name == unknown || !order.contains(name)) name = std::string(unknown);
        ++counts[name];
    }
    std::vector<std::pair<std::string, int>> entries(counts.begin(), counts.end());
    std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        const auto pa = order.find(a.first);
        const auto pb = order.find(b.first);
        const bool hasA = pa != order.end();
        const bool hasB = pb != order.end();
        if (hasA && hasB) return pa->second < pb->second;
        if (hasA != hasB) return hasA;
        return a.first < b.first;
    });
    std::string result;
    for (const auto& [name, count] : entries) {
        if (!result.empty()) result += ',';
        result += name + ':' + std::to_string(count);
    }
    return result;
}

}  // namespace TelemetryMeetingRecoveryPhases

}  // namespace tolvane
