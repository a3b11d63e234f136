// Encoding and decoding a long mixed-script text (Latin with accents,
// Japanese, Chinese, Thai, Korean, emoji, digits, timestamp tokens) with the
// generated Whisper test tokenizer.
//
// The program also leaves its inputs and its ids in a folder
// ($TOLVANE_WHISPER_TOKENIZER_BENCH_DIR, else "whisper-tokenizer-bench" in
// the current folder): tokenizer.json, text.txt and ids.json. Then
//   bench/whisper/setup-tokenizers-reference build/whisper-tokenizers-reference
//   node bench/whisper/tokenizers_reference.js build/whisper-tokenizers-reference <folder>
// encodes and decodes the same text with the Hugging Face library's Node
// binding, checks that both give the same ids and the same text back, and
// prints its own times per call for the comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/whisper_test_models/WhisperTestModels.hpp"
#include "whisper/bpe/ByteLevelTokenizer.hpp"

namespace {

namespace fs = std::filesystem;

std::string benchMixedText() {
    const std::vector<std::string> paragraphs = {
        "<|0.00|> Hello world, this is a rewrite of the hello world example. It costs 42.50 euros (€) today!",
        " Café, naïve, façade, Übergrößenträger — déjà vu; «quotes» and \"quotes\".<|4.20|>",
        " 日本語のテキストを書きます。東京は大きな都市です。",
        " 中文文本的例子，我们今天去北京。",
        " ภาษาไทยเป็นภาษาที่สวยงาม",
        " 한국어 텍스트도 있습니다.",
        " Emoji 😀🎉👍🏽 and numbers 1234567890, tabs\tand  double  spaces\n",
    };
    std::string text;
    for (int round = 0; round < 40; ++round) {
        for (const std::string& paragraph : paragraphs) text += paragraph;
    }
    return text;
}

struct BenchFixture {
    std::shared_ptr<const lyrebox::ByteLevelTokenizer> tokenizer;
    std::string text;
    std::vector<std::int64_t> ids;
};

void writeBenchFile(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

const BenchFixture& benchFixture() {
    static const BenchFixture fixture = [] {
        const char* variable = std::getenv("TOLVANE_WHISPER_TOKENIZER_BENCH_DIR");
        const fs::path folder = variable != nullptr && *variable != '\0' ? fs::path(variable)
                                                                          : fs::path("whisper-tokenizer-bench");
        lyrebox::testing::writeWhisperTestTokenizer(folder);
        BenchFixture made;
        made.tokenizer = lyrebox::ByteLevelTokenizer::fromFolder(folder);
        made.text = benchMixedText();
        made.ids = made.tokenizer->encode(made.text);
        writeBenchFile(folder / "text.txt", made.text);
        std::string ids = "[";
        for (std::size_t i = 0; i < made.ids.size(); ++i) {
            if (i > 0) ids += ',';
            ids += std::to_string(made.ids[i]);
        }
        ids += ']';
        writeBenchFile(folder / "ids.json", ids);
        return made;
    }();
    return fixture;
}

void BM_EncodeMixedText(benchmark::State& state) {
    const BenchFixture& fixture = benchFixture();
    for (auto _ : state) benchmark::DoNotOptimize(fixture.tokenizer->encode(fixture.text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fixture.text.size()));
    state.counters["ids"] = static_cast<double>(fixture.ids.size());
}
BENCHMARK(BM_EncodeMixedText)->Unit(benchmark::kMillisecond);

void BM_DecodeMixedText(benchmark::State& state) {
    const BenchFixture& fixture = benchFixture();
    for (auto _ : state) benchmark::DoNotOptimize(fixture.tokenizer->decode(fixture.ids));
    state.counters["ids"] = static_cast<double>(fixture.ids.size());
}
BENCHMARK(BM_DecodeMixedText)->Unit(benchmark::kMillisecond);

}  // namespace
