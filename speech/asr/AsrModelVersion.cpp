#include "speech/asr/AsrModelVersion.hpp"

#include <array>
#include <cstddef>

namespace sonarith {

namespace {

struct VersionEntry {
    Repo repo;
    int blankId;
    int decoderLayers;
    int encoderHiddenSize;
    bool hasFusedEncoder;
    bool isV3Family;
};

constexpr std::array<VersionEntry, allCases<AsrModelVersion>.size()> kVersions{{
    {Repo::parakeetV2, 1024, 2, 1024, false, false},
    {Repo::parakeetV3, 8192, 2, 1024, false, true},
    {Repo::parakeetRedux, 8192, 2, 1024, false, true},
    {Repo::parakeetUltra, 8192, 2, 1024, false, true},
    {Repo::phonon2, 8192, 2, 1024, false, true},
    {Repo::parakeetTdtCtc110m, 1024, 1, 512, true, false},
    {Repo::parakeetJa, 3072, 2, 1024, false, false},
}};

const VersionEntry& versionEntry(AsrModelVersion version) { return kVersions[static_cast<std::size_t>(version)]; }

}  // namespace

Repo repository(AsrModelVersion version) { return versionEntry(version).repo; }
int blankId(AsrModelVersion version) { return versionEntry(version).blankId; }
int decoderLayers(AsrModelVersion version) { return versionEntry(version).decoderLayers; }
int encoderHiddenSize(AsrModelVersion version) { return versionEntry(version).encoderHiddenSize; }
bool hasFusedEncoder(AsrModelVersion version) { return versionEntry(version).hasFusedEncoder; }
bool isV3Family(AsrModelVersion version) { return versionEntry(version).isV3Family; }

}  // namespace sonarith
