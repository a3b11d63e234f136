#include "speech/diarization/lseend/LSEENDMetadata.hpp"

#include "base/Error.hpp"
#include "speech/diarization/lseend/LSEENDError.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace sonarith {

namespace {

tolvane::GenericError decodingError(std::string caseName, std::string description) {
    return tolvane::GenericError("DecodingError", std::move(caseName), std::move(description));
}

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The limit of elements in any one buffer the metadata sizes.
constexpr std::int64_t maxElements = std::int64_t(1) << 28;

// The product of non-negative factors, or nothing when it exceeds maxElements.
std::optional<std::int64_t> product(std::initializer_list<std::int64_t> factors) {
    std::int64_t result = 1;
    for (const std::int64_t factor : factors) {
        if (factor < 0) return std::nullopt;
        if (factor != 0 && result > maxElements / factor) return std::nullopt;
        result *= factor;
    }
    return result;
}

}  // namespace

std::string convertFromSnakeCase(std::string_view key) {
    const std::size_t first = key.find_first_not_of('_');
    if (first == std::string_view::npos) return std::string(key);
    const std::size_t last = key.find_last_not_of('_');
    const std::string_view body = key.substr(first, last - first + 1);
    if (body.find('_') == std::string_view::npos) return std::string(key);

    std::string result(key.substr(0, first));
    bool firstPiece = true;
    std::size_t start = 0;
    while (start <= body.size()) {
        const std::size_t end = std::min(body.find('_', start), body.size());
        const std::string_view piece = body.substr(start, end - start);
        if (!piece.empty()) {
            if (firstPiece) {
                result += piece;
                firstPiece = false;
            } else {
                result += upper(piece.front());
                for (const char c : piece.substr(1)) result += isASCIILetter(c) ? lower(c) : c;
            }
        }
        start = end + 1;
    }
    result += key.substr(last + 1);
    return result;
}

std::int64_t LSEENDMetadata::nFFT() const {
    if (winLength <= 0) return 0;
    std::int64_t n = 1;
    while (n < winLength) n *= 2;
    return n;
}

LSEENDMetadata LSEENDMetadata::decode(std::string_view json) {
    nlohmann::json object;
    try {
        object = nlohmann::json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::exception&) {
        throw decodingError("dataCorrupted", "The given data was not valid JSON.");
    }
    if (!object.is_object()) {
        throw decodingError("typeMismatch", "Expected to decode a dictionary but found another value instead.");
    }
    std::map<std::string, const nlohmann::json*> values;
    for (const auto& [key, value] : object.items()) values[convertFromSnakeCase(key)] = &value;

    const auto lookup = [&](const char* name) -> const nlohmann::json& {
        const auto found = values.find(name);
        if (found == values.end()) {
            throw decodingError("keyNotFound", std::string("No value associated with key \"") + name + "\".");
        }
        return *found->second;
    };
    const auto integer = [&](const char* name) {
        const nlohmann::json& value = lookup(name);
        if (value.is_number_integer()) {
            if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
                throw decodingError("dataCorrupted",
                                    std::string("Parsed JSON number does not fit in Int for key \"") + name + "\".");
            }
            return value.get<std::int64_t>();
        }
        if (value.is_number_float()) {
            const double number = value.get<double>();
            if (std::trunc(number) == number && std::abs(number) < 9.2e18) return std::int64_t(number);
            throw decodingError("dataCorrupted",
                                std::string("Parsed JSON number does not fit in Int for key \"") + name + "\".");
        }
        throw decodingError("typeMismatch",
                            std::string("Expected to decode Int for key \"") + name + "\" but found another value.");
    };
    const auto real = [&](const char* name) {
        const nlohmann::json& value = lookup(name);
        if (!value.is_number()) {
            throw decodingError("typeMismatch",
                                std::string("Expected to decode Float for key \"") + name + "\" but found another value.");
        }
        return value.get<float>();
    };

    LSEENDMetadata m;
    m.chunkSize = integer("chunkSize");
    m.frameDurationSeconds = real("frameDurationSeconds");
    m.maxSpeakers = integer("maxSpeakers");
    m.sampleRate = integer("sampleRate");
    m.maxNspks = integer("maxNspks");
    m.hopLength = integer("hopLength");
    m.winLength = integer("winLength");
    m.nMels = integer("nMels");
    m.contextSize = integer("contextSize");
    m.subsampling = integer("subsampling");
    m.convDelay = integer("convDelay");
    m.nUnits = integer("nUnits");
    m.nHeads = integer("nHeads");
    m.encNLayers = integer("encNLayers");
    m.decNLayers = integer("decNLayers");
    m.convKernelSize = integer("convKernelSize");
    return m;
}

std::string LSEENDMetadata::encode() const {
    nlohmann::json object = {
        {"chunkSize", chunkSize},       {"frameDurationSeconds", double(frameDurationSeconds)},
        {"maxSpeakers", maxSpeakers},   {"sampleRate", sampleRate},
        {"maxNspks", maxNspks},         {"hopLength", hopLength},
        {"winLength", winLength},       {"nMels", nMels},
        {"contextSize", contextSize},   {"subsampling", subsampling},
        {"convDelay", convDelay},       {"nUnits", nUnits},
        {"nHeads", nHeads},             {"encNLayers", encNLayers},
        {"decNLayers", decNLayers},     {"convKernelSize", convKernelSize},
    };
    return object.dump();  // a model description, not program output
}

void LSEENDMetadata::validate() const {
    const auto fail = [](const std::string& rule) {
        throw LSEENDError::initializationFailed("Invalid model metadata: " + rule);
    };
    const std::array<std::pair<const char*, std::int64_t>, 12> positive = {{
        {"chunkSize", chunkSize},
        {"subsampling", subsampling},
        {"hopLength", hopLength},
        {"winLength", winLength},
        {"nMels", nMels},
        {"nUnits", nUnits},
        {"nHeads", nHeads},
        {"maxSpeakers", maxSpeakers},
        {"maxNspks", maxNspks},
        {"sampleRate", sampleRate},
        {"encNLayers", encNLayers},
        {"decNLayers", decNLayers},
    }};
    for (const auto& [name, value] : positive) {
        if (value < 1) fail(std::string(name) + " must be at least 1");
    }
    if (convKernelSize < 1) fail("convKernelSize must be at least 1");
    if (contextSize < 0) fail("contextSize must not be negative");
    if (convDelay < 0) fail("convDelay must not be negative");
    if (nUnits % nHeads != 0) fail("nUnits must be divisible by nHeads");
    if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0) {
        fail("frameDurationSeconds must be finite and positive");
    }
    if (winLength > maxElements || hopLength > maxElements || sampleRate > maxElements) {
        fail("window, hop and sample rate must be at most " + std::to_string(maxElements));
    }
    if (nFFT() - hopLength < 0) fail("hopLength must not exceed the FFT size");
    if (!product({contextSize, 2}) || 2 * contextSize - subsampling + 1 < 0) {
        fail("the feature context must not be negative");
    }
    const std::int64_t head = nUnits / nHeads;
    const bool fits = product({chunkSize, subsampling, hopLength}) && product({chunkSize, subsampling, nMels}) &&
                      product({chunkSize, maxSpeakers}) && product({chunkSize, convDelay}) &&
                      product({hopLength, contextSize + 1}) && product({hopLength, convDelay, subsampling}) &&
                      product({chunkSize * subsampling + 2 * contextSize + 1, nMels}) &&
                      product({encNLayers, nHeads, head, head}) && product({decNLayers, maxNspks, nHeads, head, head}) &&
                      product({encNLayers, convKernelSize, nUnits}) && product({nUnits, 2, convDelay});
    if (!fits) fail("buffer sizes exceed " + std::to_string(maxElements) + " elements");
}

}  // namespace sonarith
