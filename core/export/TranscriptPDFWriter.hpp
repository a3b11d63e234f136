#pragma once
// Lays a rich transcript out once, 468 points wide, and slices it into US
// Letter pages (612 x 792 points, 72-point margins) in bands of 648 points.
// A line that straddles a band boundary is drawn whole on both pages. Cairo's
// PDF surface with Pango layout; the file is replaced atomically.

#include "core/export/RichTranscript.hpp"

#include <filesystem>

namespace tolvane::TranscriptPDFWriter {

inline constexpr double pageWidth = 612;
inline constexpr double pageHeight = 792;
inline constexpr double margin = 72;
inline constexpr double textWidth = 468;
inline constexpr double bandHeight = 648;

// Throws TranscriptDocumentError (pdfContextUnavailable) when the PDF cannot
// be drawn, and the file system's error when it cannot be written.
void write(const RichTranscript& transcript, const std::filesystem::path& url);

}  // namespace tolvane::TranscriptPDFWriter
