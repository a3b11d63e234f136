// tolvane-demo-fixture <models folder> <wav file>
//
// Writes a frame-coded Parakeet v3 model set into
// <models folder>/<the v3 repository's folder>, laid out as a finished hub
// download leaves it (every required bundle and the vocabulary), and a 12 s
// mono 16 kHz WAV whose frames spell the demo sentence. The model recognises
// its own coded tones, not speech: it is a stand-in that lets the whole
// `transcribe` road run without the network.

#include "speech/asr/AsrModelVersion.hpp"
#include "speech/hub/ModelCache.hpp"
#include "speech/hub/Repo.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace sonarith;

constexpr int sampleRate = 16000;

void putLE(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// 32-bit float samples keep every coded level exactly.
void writeFloatWav(const fs::path& file, const std::vector<float>& samples) {
    const std::uint64_t dataBytes = samples.size() * sizeof(float);
    std::string header = "RIFF";
    putLE(header, 36 + dataBytes, 4);
    header += "WAVEfmt ";
    putLE(header, 16, 4);
    putLE(header, 3, 2);  // IEEE float
    putLE(header, 1, 2);  // mono
    putLE(header, sampleRate, 4);
    putLE(header, sampleRate * sizeof(float), 4);
    putLE(header, sizeof(float), 2);
    putLE(header, 32, 2);
    header += "data";
    putLE(header, dataBytes, 4);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    for (const float sample : samples) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &sample, sizeof bits);
        std::string word;
        putLE(word, bits, 4);
        out.write(word.data(), 4);
    }
    if (!out) throw std::runtime_error("could not write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tolvane-demo-fixture <models folder> <wav file>\n");
        return 2;
    }
    try {
        const Repo repo = repository(AsrModelVersion::v3);
        const fs::path folder = fs::path(argv[1]) / folderName(repo);
        fs::create_directories(folder);
        // As the hub does before it fetches the files.
        ModelCache::prepareForDownload(folder, revision(repo));
        testmodels::writeParakeetModelSet(folder, {.version = AsrModelVersion::v3});

        const testmodels::FrameCodedSpeech speech = testmodels::demoSpeech(1);
        writeFloatWav(argv[2], speech.render(testmodels::kDemoCopySamples));
        std::printf("%s\n", speech.text().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tolvane-demo-fixture: %s\n", error.what());
        return 1;
    }
    return 0;
}
