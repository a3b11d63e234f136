#include "speech/vocabulary/ARPALanguageModel.hpp"

#include "base/NumberText.hpp"
#include "base/UTF8.hpp"
#include "platform/text/Text.hpp"
#include "speech/core/AppLogger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

namespace sonarith {
namespace {

constexpr std::string_view malformedLinePrefix = "Skipping malformed ARPA line: ";

// Reads a file as lines through one buffer, a chunk at a time.
class ARPALineReader {
public:
    enum class Status { line, end, invalidText };

    static std::optional<ARPALineReader> open(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        return ARPALineReader(fd);
    }

    ARPALineReader(ARPALineReader&& other) noexcept
        : fileHandle_(std::exchange(other.fileHandle_, -1)), buffer_(std::move(other.buffer_)), eof_(other.eof_) {}
    ARPALineReader& operator=(ARPALineReader&&) = delete;
    ~ARPALineReader() {
        if (fileHandle_ >= 0) static_cast<void>(::close(fileHandle_));  // a failed close loses nothing read
    }

    // The next line, trimmed of white space and line breaks; `end` at the end
    // of the file, `invalidText` for a line that is not valid UTF-8.
    Status readLine(std::string& line) {
        for (;;) {
            const auto feed = std::find(buffer_.begin() + static_cast<std::ptrdiff_t>(scanned_), buffer_.end(), '\n');
            if (feed != buffer_.end()) {
                const std::string_view bytes(buffer_.data(), static_cast<std::size_t>(feed - buffer_.begin()));
                const Status status = decode(bytes, line);
                buffer_.erase(buffer_.begin(), feed + 1);
                scanned_ = 0;
                return status;
            }
            scanned_ = buffer_.size();
            if (eof_) break;
            readChunk();
        }
        if (buffer_.empty()) return Status::end;
        const Status status = decode(std::string_view(buffer_.data(), buffer_.size()), line);
        buffer_.clear();
        scanned_ = 0;
        return status;
    }

private:
    static constexpr std::size_t chunkSize = 65536;

    explicit ARPALineReader(int fd) : fileHandle_(fd) {}

    void readChunk() {
        const std::size_t used = buffer_.size();
        buffer_.resize(used + chunkSize);
        ssize_t got = 0;
        do {
            got = ::read(fileHandle_, buffer_.data() + used, chunkSize);
        } while (got < 0 && errno == EINTR);
        // A read error ends the file like its end does: what was read is kept.
        buffer_.resize(used + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got <= 0) eof_ = true;
    }

    static Status decode(std::string_view bytes, std::string& line) {
        if (!tolvane::isValidUTF8(bytes)) return Status::invalidText;
        line = platform::trimmed(bytes, platform::TrimSet::whitespacesAndNewlines);
        return Status::line;
    }

    int fileHandle_ = -1;
    std::vector<char> buffer_;
    std::size_t scanned_ = 0;  // bytes of the buffer known to hold no line feed
    bool eof_ = false;
};

std::vector<std::string_view> tabFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    return fields;
}

float backoffField(const std::vector<std::string_view>& fields, std::size_t index) {
    if (fields.size() <= index) return 0;
    return tolvane::parseCLocaleFloat(fields[index]).value_or(0.0f);
}

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& from) {
    auto reader = ARPALineReader::open(from);
    if (!reader) throw ARPAError::cannotOpen(from.string());
    const AppLogger logger("ARPALanguageModel");

    ARPALanguageModel model;
    std::string section;
    std::string line;
    std::size_t lineNumber = 0;
    for (;;) {
        const auto status = reader->readLine(line);
        if (status == ARPALineReader::Status::end) break;
        ++lineNumber;
        if (status == ARPALineReader::Status::invalidText) {
            logger.warning("Stopping ARPA load at line " + tolvane::numberText(lineNumber) +
                           ": not valid UTF-8; later lines are not read");
            break;
        }
        if (line.empty() || line.starts_with("\\data\\")) continue;
        if (line == "\\end\\") break;
        if (line.starts_with('\\')) {
            section = line;
            continue;
        }
        if (line.starts_with("ngram ")) continue;
        const auto fields = tabFields(line);
        const auto logProb = tolvane::parseCLocaleFloat(fields[0]);
        if (!logProb) {
            logger.warning(std::string(malformedLinePrefix) + line);
            continue;
        }
        if (section == "\\1-grams:" && fields.size() >= 2) {
            model.unigrams[std::string(fields[1])] =
                Entry{.logProb = *logProb * log10ToNat, .backoff = backoffField(fields, 2) * log10ToNat};
        } else if (section == "\\2-grams:" && fields.size() >= 3) {
            model.bigrams[std::string(fields[1])][std::string(fields[2])] =
                Entry{.logProb = *logProb * log10ToNat, .backoff = backoffField(fields, 3) * log10ToNat};
        }
    }
    return model;
}

float ARPALanguageModel::score(std::string_view word, std::optional<std::string_view> prev) const {
    const std::string key(word);
    float backoff = 0;
    if (prev) {
        const std::string previous(*prev);
        if (const auto first = bigrams.find(previous); first != bigrams.end()) {
            if (const auto entry = first->second.find(key); entry != first->second.end()) return entry->second.logProb;
        }
        if (const auto entry = unigrams.find(previous); entry != unigrams.end()) backoff = entry->second.backoff;
    }
    const auto entry = unigrams.find(key);
    return backoff + (entry != unigrams.end() ? entry->second.logProb : unkLogProb);
}

}  // namespace sonarith
