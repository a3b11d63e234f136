#pragma once
// The one printer of machine-readable answers and the writer of human notes.
//
// `printJSON` encodes a JSON value with `cliJSONEncoder()` (pretty, sorted
// keys, "/" escaped as "\/", dates as ISO-8601 UTC without fraction) and
// writes it with one line feed to the C standard-output stream. Payload types
// enter as JSON values; a `Date` enters through `cliJSONEncoder().dateValue`.
// `printOut` and `printErr` write one line of human text: to the C
// standard-output stream, or to standard error in one write. A terminal may
// show a status line (progress) below the lines of `printErr`.

#include "base/JSONEncoder.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace tolvane {

// The process-wide encoder of every JSON answer, created once on first use.
[[nodiscard]] const JSONEncoder& cliJSONEncoder();

// Encodes `value` and writes it followed by "\n" to stdout. Throws
// `JSONEncodingError` (for NaN or infinity, say) before anything is written.
void printJSON(const nlohmann::json& value);

// Writes `text` and "\n" to stdout with one stream write.
void printOut(std::string_view text);

// Writes `text` and "\n" to descriptor 2 in one write; failures are ignored.
// While a status line is shown, the line goes above it: the status line is
// cleared, the line written, and the status line drawn again below it.
void printErr(std::string_view text);

// A status line for a terminal: the last line of standard error, rewritten in
// place by the next status line (a carriage return, the text, the rest of the
// line cleared), not ended. Each call is one write.
void showStatusLine(std::string_view text);
// Ends the shown status line with "\n", leaving it as it stands; nothing when
// none is shown.
void endStatusLine();

}  // namespace tolvane
