#include "core/speechengine/SpeechEngineModelVariants.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane {
namespace {

TEST(SpeechEngineModelVariants, RawValuesAreExactAndInOrder) {
    EXPECT_EQ(fromRaw<ParakeetModelVariant>("V3"), std::nullopt);
    EXPECT_EQ(fromRaw<ParakeetModelVariant>("vimbrel"), ParakeetModelVariant::vimbrel);
    EXPECT_EQ(allCases<ParakeetModelVariant>,
              (std::array{ParakeetModelVariant::v3, ParakeetModelVariant::v2, ParakeetModelVariant::vimbrel,
                          ParakeetModelVariant::unified}));
    EXPECT_EQ(rawValue(NemotronModelVariant::english1120), "english-1120ms");
    EXPECT_EQ(fromRaw<NemotronModelVariant>("multilingual-1120ms"), NemotronModelVariant::multilingual1120);
    EXPECT_EQ(fromRaw<WhisperModelVariant>("large-v3-v20240930_turbo_632mb"), std::nullopt);
    EXPECT_EQ(approximateDownloadSize(ParakeetModelVariant::vimbrel), "445 MiB");
}

TEST(SpeechEngineModelVariants, WhisperModelID) {
    EXPECT_EQ(modelID(WhisperModelVariant::largeV3Turbo632MB), "whisper-large-v3-v20240930-turbo-632MB");
}

TEST(SpeechEngineModelVariants, WhisperNormalizeAcceptsEveryWrittenForm) {
    for (const auto* accepted : {
             "large-v3-v20240930_turbo_632MB",
             "LARGE-V3-V20240930_TURBO_632MB",
             " whisper-large-v3-v20240930_turbo_632MB ",
             "large-v3-v20240930-turbo-632MB",
             "large-v3-v20240930-turbo_632MB",
             "\twhisper-large-v3-v20240930-turbo-632MB\n",
         }) {
        EXPECT_EQ(WhisperModelVariants::normalize(std::string(accepted)), WhisperModelVariant::largeV3Turbo632MB)
            << accepted;
    }
    for (const std::optional<std::string>& rejected : std::vector<std::optional<std::string>>{
             std::nullopt, "", "   ", "large-v3", "large-v3-turbo", "whisper-large-v3-turbo", "tiny",
             "whisper-whisper-large-v3-v20240930_turbo_632MB"}) {
        EXPECT_EQ(WhisperModelVariants::normalize(rejected), std::nullopt) << rejected.value_or("<none>");
    }
}

}  // namespace
}  // namespace tolvane
