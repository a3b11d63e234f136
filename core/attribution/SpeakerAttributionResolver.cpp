#include "core/attribution/SpeakerAttributionResolver.hpp"

#include "platform/crypto/Crypto.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace tolvane {

namespace {

// The fingerprint's own JSON writer: its bytes must never change with the
// options of the general encoder.
class FingerprintWriter {
public:
    void raw(std::string_view text) { out_ += text; }

    void integer(std::int64_t value) {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, result.ptr);
    }

    // Quotation mark, backslash and solidus escaped; \b \f \n \r \t; other
    // controls as \u00xx in lowercase hex; everything else raw.
    void string(std::string_view text) {
        static constexpr char hex[] = "0123456789abcdef";
        out_ += '"';
        for (const char c : text) {
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '/': out_ += "\\/"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out_ += "\\u00";
                    out_ += hex[static_cast<unsigned char>(c) >> 4];
                    out_ += hex[static_cast<unsigned char>(c) & 0x0F];
                } else {
                    out_ += c;
                }
            }
        }
        out_ += '"';
    }

    [[nodiscard]] const std::string& text() const { return out_; }

private:
    std::string out_;
};

}  // namespace

TranscriptFingerprint SpeakerAttributionResolver::fingerprint(const Transcription& transcription) {
    FingerprintWriter w;
    w.raw("{\"segments\":[");
    if (transcription.transcriptSegments) {
        bool first = true;
        for (const TranscriptSegmentRecord& segment : *transcription.transcriptSegments) {
            if (!first) w.raw(",");
            first = false;
            w.raw("{\"endMs\":");
            w.integer(segment.endMs);
            w.raw(",\"id\":");
            w.string(segment.id.lowercasedString());
            w.raw(",\"startMs\":");
            w.integer(segment.startMs);
            w.raw(",\"text\":");
            w.string(segment.text);
            w.raw(",\"wordRange\":{\"endIndexExclusive\":");
            w.integer(segment.wordRange.endIndexExclusive);
            w.raw(",\"startIndex\":");
            w.integer(segment.wordRange.startIndex);
            w.raw("}}");
        }
    }
    w.raw("],\"words\":[");
    if (transcription.wordTimestamps) {
        bool first = true;
        for (const WordTimestamp& word : *transcription.wordTimestamps) {
            if (!first) w.raw(",");
            first = false;
            w.raw("{\"endMs\":");
            w.integer(word.endMs);
            if (word.speakerId) {
                w.raw(",\"speakerId\":");
                w.string(*word.speakerId);
            }
            w.raw(",\"startMs\":");
            w.integer(word.startMs);
            w.raw(",\"word\":");
            w.string(word.word);
            w.raw("}");
        }
    }
    w.raw("]}");
    return TranscriptFingerprint{platform::sha256Hex(std::string_view(w.text()))};
}

}  // namespace tolvane
