#include "core/export/DAPTDocumentRenderer.hpp"

#include "core/export/XMLText.hpp"
#include "core/speechengine/SpeechEnginePreference.hpp"
#include "core/speechengine/WhisperLanguageCatalog.hpp"
#include "core/transcription/TranscriptCueBuilder.hpp"
#include "core/transcription/Transcription.hpp"
#include "platform/text/Text.hpp"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <vector>

namespace tolvane {

namespace {

constexpr std::string_view undeterminedLanguage = "und";
constexpr std::string_view ttmlNamespace = "http://www.w3.org/ns/ttml";
constexpr std::string_view metadataNamespace = "http://www.w3.org/ns/ttml#metadata";
constexpr std::string_view parameterNamespace = "http://www.w3.org/ns/ttml#parameter";
constexpr std::string_view daptMetadataNamespace = "http://www.w3.org/ns/ttml/profile/dapt#metadata";
constexpr std::string_view daptContentProfile = "http://www.w3.org/ns/ttml/profile/dapt1.0/content";

struct SpeakerCharacter {
    std::string speakerID;
    std::string xmlID;
    std::string label;
};

std::vector<SpeakerCharacter> referencedCharacters(const std::vector<TranscriptCue>& cues,
                                                   const std::optional<std::vector<SpeakerInfo>>& speakers) {
    std::map<std::string, std::string> labels;
    if (speakers) {
        for (const auto& speaker : *speakers) labels.emplace(speaker.id, speaker.label);  // first label wins
    }
    std::vector<SpeakerCharacter> characters;
    for (const auto& cue : cues) {
        if (!cue.speakerId) continue;
        const std::string& id = *cue.speakerId;
        bool seen = false;
        for (const auto& character : characters) seen = seen || character.speakerID == id;
        if (seen) continue;
        std::string label;
        if (const auto found = labels.find(id); found != labels.end()) label = platform::trimmed(found->second);
        if (label.empty()) label = id;
        characters.push_back({id, "character_" + std::to_string(characters.size() + 1), std::move(label)});
    }
    return characters;
}

std::string clockTime(std::int64_t milliseconds) {
    const std::int64_t ms = std::max<std::int64_t>(milliseconds, 0);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, ms / 3'600'000,
                  ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
    return buffer;
}

struct EventTiming {
    std::int64_t beginMs;
    std::int64_t endMs;
};

void appendEvent(std::size_t id, std::string_view text, std::optional<EventTiming> timing,
                 const std::optional<std::string>& characterID, std::vector<std::string>& lines) {
    std::string attributes = "xml:id=\"event_" + std::to_string(id) + "\"";
    if (timing) {
        const std::int64_t begin = std::max<std::int64_t>(timing->beginMs, 0);
        attributes += " begin=\"" + clockTime(begin) + "\" end=\"" + clockTime(std::max(begin, timing->endMs)) + "\"";
    }
    if (characterID) attributes += " ttm:agent=\"" + *characterID + "\"";
    attributes += " daptm:represents=\"audio.dialogue\"";
    lines.push_back("    <div " + attributes + ">");
    lines.push_back("      <p>" + XMLText::escapedText(text) + "</p>");
    lines.emplace_back("    </div>");
}

std::string preferredText(const Transcription& transcription) {
    if (transcription.cleanTranscript) return platform::trimmed(*transcription.cleanTranscript);
    if (transcription.rawTranscript) return platform::trimmed(*transcription.rawTranscript);
    return "";
}

}  // namespace

std::string DAPTDocumentRenderer::documentLanguage(const std::optional<std::string>& language) {
    if (auto tag = SpeechEnginePreferences::normalizeNemotronLanguage(language)) return *tag;
    if (auto code = WhisperLanguageCatalog::canonicalCode(language)) {
        if (WhisperLanguageCatalog::language(*code)) return *code;
    }
    return std::string(undeterminedLanguage);
}

std::string DAPTDocumentRenderer::render(const Transcription& transcription) {
    const auto cues = TranscriptCueBuilder::build(transcription);
    const auto characters = referencedCharacters(cues, transcription.speakers);
    const std::string language = documentLanguage(transcription.language);
    const std::string escapedLanguage = XMLText::escapedAttribute(language);

    std::vector<std::string> lines;
    lines.emplace_back("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    lines.push_back("<tt xmlns=\"" + std::string(ttmlNamespace) + "\"");
    lines.push_back("    xmlns:ttm=\"" + std::string(metadataNamespace) + "\"");
    lines.push_back("    xmlns:ttp=\"" + std::string(parameterNamespace) + "\"");
    lines.push_back("    xmlns:daptm=\"" + std::string(daptMetadataNamespace) + "\"");
    lines.push_back("    ttp:contentProfiles=\"" + std::string(daptContentProfile) + "\"");
    lines.push_back("    xml:lang=\"" + escapedLanguage + "\"");
    if (language != undeterminedLanguage) lines.push_back("    daptm:langSrc=\"" + escapedLanguage + "\"");
    lines.emplace_back("    daptm:scriptRepresents=\"audio.dialogue\"");
    lines.emplace_back("    daptm:scriptType=\"originalTranscript\">");
    lines.emplace_back("  <head>");
    lines.emplace_back("    <metadata>");
    lines.push_back("      <ttm:title>" + XMLText::escapedText(transcription.effectiveDisplayTitle()) + "</ttm:title>");
    for (const auto& character : characters) {
        lines.push_back("      <ttm:agent type=\"character\" xml:id=\"" + character.xmlID + "\">");
        lines.push_back("        <ttm:name type=\"alias\">" + XMLText::escapedText(character.label) + "</ttm:name>");
        lines.emplace_back("      </ttm:agent>");
    }
    lines.emplace_back("    </metadata>");
    lines.emplace_back("  </head>");
    lines.emplace_back("  <body>");
    if (!cues.empty()) {
        for (std::size_t i = 0; i < cues.size(); ++i) {
            const auto& cue = cues[i];
            std::optional<std::string> characterID;
            if (cue.speakerId) {
                for (const auto& character : characters) {
                    if (character.speakerID == *cue.speakerId) characterID = character.xmlID;
                }
            }
            appendEvent(i + 1, cue.text, EventTiming{cue.startMs, cue.endMs}, characterID, lines);
        }
    } else if (const auto text = preferredText(transcription); !text.empty()) {
        appendEvent(1, text, std::nullopt, std::nullopt, lines);
    }
    lines.emplace_back("  </body>");
    lines.emplace_back("</tt>");
    lines.emplace_back();

    std::string document;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) document += '\n';
        document += lines[i];
    }
    return document;
}

}  // namespace tolvane
