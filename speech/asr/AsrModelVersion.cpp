#include "speech/asr/AsrModelVersion.hpp"

namespace sonarith {

namespace {

struct VersionEntry {
    std::string_view name;
    Repo repo;
    int blankId;
    int decoderLayers;
    int encoderHiddenSize;
    bool hasFusedEncoder;
    bool isV3Family;
};

constexpr std::array<VersionEntry, allAsrModelVersions.size()> kVersions{{
    {"v2", Repo::parakeetV2, 1024, 2, 1024, false, false},
    {"v3", Repo::parakeetV3, 8192, 2, 1024, false, true},
    {"redux", Repo::parakeetRedux, 8192, 2, 1024, false, true},
    {"ultra", Repo::parakeetUltra, 8192, 2, 1024, false, true},
    {"phonon2", Repo::phonon2, 8192, 2, 1024, false, true},
    {"tdtCtc110m", Repo::parakeetTdtCtc110m, 1024, 1, 512, true, false},
    {"tdtJa", Repo::parakeetJa, 3072, 2, 1024, false, false},
}};

const VersionEntry& entry(AsrModelVersion version) { return kVersions[static_cast<std::size_t>(version)]; }

}  // namespace

std::string_view caseName(AsrModelVersion version) { return entry(version).name; }
Repo repository(AsrModelVersion version) { return entry(version).repo; }
int blankId(AsrModelVersion version) { return entry(version).blankId; }
int decoderLayers(AsrModelVersion version) { return entry(version).decoderLayers; }
int encoderHiddenSize(AsrModelVersion version) { return entry(version).encoderHiddenSize; }
bool hasFusedEncoder(AsrModelVersion version) { return entry(version).hasFusedEncoder; }
bool isV3Family(AsrModelVersion version) { return entry(version).isV3Family; }

}  // namespace sonarith
