#pragma once
// Whisper-shaped fixtures small enough to write in a test.
//
// The tokenizer: a tokenizer.json of the Hugging Face format with the 256
// byte tokens at their GPT-2 ids (" " is "Ġ", id 220), a few merges (so
// " hello", " world", " Hello", " re", "write" and the first two bytes of
// "€" are single tokens; their ids follow 255 in merge order) and the added
// tokens at their real ids: 50257 <|endoftext|>, 50258 <|startoftranscript|>,
// the language tokens from 50259 (the first 99 codes of the language table,
// <|en|> first), 50358 <|translate|>, 50359 <|transcribe|>, 50360
// <|startoflm|>, 50361 <|startofprev|>, 50362 <|nospeech|> (or
// <|nocaptions|>), 50363 <|notimestamps|>, and 50364 to 51864 the timestamp
// tokens <|0.00|> to <|30.00|>; each added token is also in the vocabulary
// at its id. A tokenizer_config.json names the class "WhisperTokenizer".

#include <cstdint>
#include <filesystem>
#include <string>

namespace lyrebox::testing {

struct WhisperTestTokenizerOptions {
    // The text of id 50362: "<|nospeech|>" or "<|nocaptions|>".
    std::string noSpeechToken = "<|nospeech|>";
};

struct WhisperTestTokenizer {
    std::string tokenizerJSON;
    std::string configurationJSON;
};

[[nodiscard]] WhisperTestTokenizer makeWhisperTestTokenizer(const WhisperTestTokenizerOptions& options = {});
// Writes tokenizer.json and tokenizer_config.json into `folder` (created).
void writeWhisperTestTokenizer(const std::filesystem::path& folder, const WhisperTestTokenizerOptions& options = {});

}  // namespace lyrebox::testing
