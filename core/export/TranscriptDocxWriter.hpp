#pragma once
// A rich transcript as an Office Open XML (Word) document: one paragraph per
// line of the text, each run carrying its font, size, weight and colour.
// Packaged in memory (stored zip entries) and replaced atomically.

#include "core/export/RichTranscript.hpp"

#include <filesystem>
#include <string>

namespace tolvane::TranscriptDocxWriter {

// The main part, word/document.xml.
[[nodiscard]] std::string documentXML(const RichTranscript& transcript);

// Throws TranscriptDocumentError (docxPackagingFailed) when the package
// cannot be built, and the file system's error when it cannot be written.
void write(const RichTranscript& transcript, const std::filesystem::path& url);

}  // namespace tolvane::TranscriptDocxWriter
