#include "core/foundation/AutoSaveSettings.hpp"

namespace tolvane {

std::string_view enabledKey(AutoSaveScope scope) {
    return scope == AutoSaveScope::meeting ? "autoSaveMeetings" : "autoSaveTranscripts";
}

std::string_view formatKey(AutoSaveScope scope) {
    return scope == AutoSaveScope::meeting ? "meetingAutoSaveFormat" : "autoSaveFormat";
}

std::string_view folderBookmarkKey(AutoSaveScope scope) {
    return scope == AutoSaveScope::meeting ? "meetingAutoSaveFolderBookmark" : "autoSaveFolderBookmark";
}

std::string_view fileExtension(AutoSaveFormat format) {
    switch (format) {
        case AutoSaveFormat::txt: return "txt";
        case AutoSaveFormat::md: return "md";
        case AutoSaveFormat::srt: return "srt";
        case AutoSaveFormat::vtt: return "vtt";
        case AutoSaveFormat::dapt: return "dapt.xml";
        case AutoSaveFormat::json: return "json";
    }
    return "md";
}

std::string_view displayName(AutoSaveFormat format) {
    switch (format) {
        case AutoSaveFormat::txt: return "Plain Text (.txt)";
        case AutoSaveFormat::md: return "Markdown (.md)";
        case AutoSaveFormat::srt: return "SRT Subtitles (.srt)";
        case AutoSaveFormat::vtt: return "WebVTT (.vtt)";
        case AutoSaveFormat::dapt: return "DAPT Transcript (.dapt.xml)";
        case AutoSaveFormat::json: return "JSON (.json)";
    }
    return "Markdown (.md)";
}

}  // namespace tolvane
