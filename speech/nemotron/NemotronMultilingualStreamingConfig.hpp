#pragma once
// The metadata of a multilingual Nemotron variant folder: the model geometry
// the English "metadata.json" describes (see NemotronStreamingConfig), and
// beyond it the language prompts that steer the model and the token ids of
// its language-tag tokens ("<en>", "<de>", …).
//
// `NemotronMultilingualStreamingConfig{}` is the built-in configuration, what
// a session holds until it loads a model folder. Reading a file, a key that
// is missing or holds a value of another kind takes the value in the
// member's comment ("file:"), which for some keys is derived from others.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/nemotron/NemotronStreamingConfig.hpp"

namespace sonarith {

struct NemotronMultilingualStreamingConfig {
    // Hop between mel frames, in samples at 16 kHz.
    static constexpr std::int64_t melHopSamples = NemotronStreamingConfig::melHopSamples;
    // The largest vocabulary a file may declare: the bias and the decoding
    // loop walk every id.
    static constexpr std::int64_t maxVocabSize = std::int64_t{1} << 24;

    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;         // file: chunkMelFrames × 10
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;   // file: chunkMelFrames + 9, whatever preEncodeCache is
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;       // file: the vocab_size read, else 13087
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    // The number of language prompts the model knows.
    std::int64_t numPrompts = 128;
    // The prompt of no language and of a language the dictionary lacks.
    std::int64_t defaultPromptId = 101;
    // Language code ("en", "pt-BR", "auto") to the model's prompt id.
    std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
    // The ids of the language-tag tokens, which decoding removes from text.
    std::set<std::int64_t> langTagTokenIds{};

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;

    // Samples of one audio chunk: chunkMelFrames × 160.
    [[nodiscard]] std::int64_t chunkSamples() const { return chunkMelFrames * melHopSamples; }

    // Reads a variant folder's "metadata.json": "chunk_mel_frames" first,
    // since two fallbacks derive from it, then every other key; integers are
    // JSON numbers with an integral value, the shapes and "lang_tag_token_ids"
    // arrays of them, "prompt_dictionary" an object whose values are all
    // integers. Other keys are ignored.
    // Throws the file system's error for an unreadable file, an
    // NSCocoaErrorDomain error for text that is not JSON, and
    // ASRError.processingFailed "Invalid multilingual metadata.json format"
    // for a top level that is not an object. The values must then describe
    // models this process can run (`validate`).
    [[nodiscard]] static NemotronMultilingualStreamingConfig load(const std::filesystem::path& from);

    // Throws ASRError.processingFailed "Invalid multilingual metadata.json
    // value for <key>" when the geometry fails the English file's checks
    // (NemotronStreamingConfig::validate), when vocab_size is not between 1
    // and `maxVocabSize`, or when num_prompts, default_prompt_id or a prompt
    // id of "prompt_dictionary" does not fit 32 bits.
    void validate() const;

    // The prompt id to feed the model for a language code, first hit wins:
    // no or an empty code gives `defaultPromptId`; then the code as a
    // dictionary key; the code with "_" made "-"; that form split at its
    // first "-" (leading ones skipped, an empty rest dropped) as
    // "lower-UPPER"; its first part lower-cased; else `defaultPromptId`.
    // Casing is the root locale's; the dictionary's keys are used as they are.
    [[nodiscard]] std::int64_t promptId(std::optional<std::string_view> forLanguage) const;

    // The keys both metadata files share, as the English reader's value.
    [[nodiscard]] NemotronStreamingConfig geometry() const;
};

}  // namespace sonarith
