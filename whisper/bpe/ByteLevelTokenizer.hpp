#pragma once
// A byte-level BPE tokenizer read from a Hugging Face tokenizer file
// (tokenizer.json) and its configuration (tokenizer_config.json), as the
// Whisper and GPT-2 models publish them.
//
//   auto tokenizer = ByteLevelTokenizer::fromFolder(folder);
//   auto ids = tokenizer->encode("<|startoftranscript|> hello");
//   tokenizer->decode(ids);   // the same text
//
// Encoding splits out the added tokens (longest match first), pre-splits the
// rest with the GPT-2 pattern, maps bytes to the byte-level alphabet and
// merges by rank; it adds no start or end token. Decoding maps each id to its
// token (unknown ids are skipped), a token made of byte-level characters to
// its bytes and any other to its own UTF-8, and reads the bytes as UTF-8 with
// one U+FFFD per maximal ill-formed part; special tokens stay in the text.
//
// Immutable after reading; safe to use from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonarith {
class BytePairMerges;
}

namespace lyrebox {

class ByteLevelTokenizer {
public:
    static constexpr std::string_view tokenizerFileName = "tokenizer.json";
    static constexpr std::string_view configurationFileName = "tokenizer_config.json";

    // strict: refuse a model other than BPE, a decoder other than ByteLevel
    // (alone or in a Sequence) and a configured tokenizer class other than a
    // Whisper or GPT-2 tokenizer. lenient: read what can be read.
    enum class Reading { strict, lenient };

    // Throws TokenizerFileError.
    [[nodiscard]] static std::shared_ptr<const ByteLevelTokenizer> fromJSON(
        std::string_view tokenizerJSON, std::optional<std::string_view> configurationJSON,
        Reading reading = Reading::strict);
    // tokenizer.json and, when present, tokenizer_config.json of `folder`.
    [[nodiscard]] static std::shared_ptr<const ByteLevelTokenizer> fromFolder(const std::filesystem::path& folder,
                                                                            Reading reading = Reading::strict);

    ~ByteLevelTokenizer();
    ByteLevelTokenizer(const ByteLevelTokenizer&) = delete;
    ByteLevelTokenizer& operator=(const ByteLevelTokenizer&) = delete;

    [[nodiscard]] std::vector<std::int64_t> encode(std::string_view text) const;
    [[nodiscard]] std::string decode(const std::vector<std::int64_t>& ids) const;
    // Exact lookups in the added tokens, then the vocabulary.
    [[nodiscard]] std::optional<std::int64_t> tokenToId(std::string_view token) const;
    [[nodiscard]] std::optional<std::string> idToToken(std::int64_t id) const;

    // The configured tokenizer class, if any ("WhisperTokenizer").
    [[nodiscard]] const std::optional<std::string>& tokenizerClass() const { return tokenizerClass_; }

private:
    ByteLevelTokenizer();

    struct AddedToken {
        std::string content;
        std::int64_t id = 0;
    };

    void encodeOrdinary(std::string_view text, std::vector<std::int64_t>& ids) const;

    std::unordered_map<std::string, std::int64_t> vocabulary_;
    std::unordered_map<std::int64_t, std::string> tokens_;
    std::unordered_map<std::string, std::int64_t> addedByContent_;
    std::unordered_map<std::int64_t, std::string> addedById_;
    // Added tokens by first byte, longest first.
    std::unordered_map<unsigned char, std::vector<AddedToken>> addedByFirstByte_;
    std::unique_ptr<sonarith::BytePairMerges> merges_;
    bool addPrefixSpace_ = false;
    bool useRegex_ = true;
    std::optional<std::string> tokenizerClass_;
};

}  // namespace lyrebox
