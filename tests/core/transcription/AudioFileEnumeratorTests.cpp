#include "core/transcription/AudioFileEnumerator.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using tolvane::AudioFileEnumerator;

class AudioFileEnumeratorTest : public ::testing::Test {
protected:
    fs::path touch(const fs::path& relative) {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path;
    }

    std::vector<std::string> names(const AudioFileEnumerator::Result& result) {
        std::vector<std::string> out;
        for (const fs::path& file : result.files) out.push_back(file.filename().string());
        return out;
    }

    tolvane::testing::TempState state;
    fs::path root = state.root() / "inputs";
};

TEST_F(AudioFileEnumeratorTest, WalksFoldersAndSortsByFileName) {
    for (const char* name : {"b.mp3", "a.WAV", "notes.txt", ".hidden.mp3", "sub/c.m4a", ".secret/d.mp3",
                             "track10.mp3", "track9.mp3"}) {
        touch(name);
    }
    fs::create_directories(root / "folder.mp3");

    const auto result = AudioFileEnumerator::expand({root});
    EXPECT_EQ(names(result), (std::vector<std::string>{"a.WAV", "b.mp3", "c.m4a", "track9.mp3", "track10.mp3"}));
    EXPECT_EQ(result.files[2], root / "sub" / "c.m4a");
    EXPECT_EQ(result.droppedCount, 0u);
    EXPECT_FALSE(result.stoppedEarly);
    EXPECT_FALSE(result.truncated());
}

TEST_F(AudioFileEnumeratorTest, DropsDuplicatesMissingAndUnsupportedInputs) {
    const fs::path song = touch("album/song.flac");
    const fs::path hidden = touch(".named.ogg");
    touch("report.pdf");
    const auto result = AudioFileEnumerator::expand(
        {root / "album", root / "album" / ".." / "album" / "song.flac", song, root / "missing.mp3",
         root / "report.pdf", root / "album"});
    EXPECT_EQ(result.files, std::vector<fs::path>{song});

    // A hidden file named directly is taken.
    EXPECT_EQ(AudioFileEnumerator::expand({hidden}).files, std::vector<fs::path>{hidden});
}

TEST_F(AudioFileEnumeratorTest, CapStopsTheWalkAfterOneFileTooMany) {
    for (int i = 0; i < 250; ++i) touch("many/file" + std::to_string(i) + ".mp3");
    const fs::path later = touch("later.mp3");

    const auto result = AudioFileEnumerator::expand({root / "many", later}, 200);
    EXPECT_EQ(result.files.size(), 200u);
    EXPECT_EQ(result.droppedCount, 1u);
    EXPECT_TRUE(result.stoppedEarly);
    EXPECT_TRUE(result.truncated());
    EXPECT_EQ(std::count(result.files.begin(), result.files.end(), later), 0);

    // Files named directly are cut after sorting: the last by name go.
    std::vector<fs::path> direct;
    for (int i = 249; i >= 0; --i) direct.push_back(root / "many" / ("file" + std::to_string(i) + ".mp3"));
    const auto named = AudioFileEnumerator::expand(direct, 200);
    EXPECT_EQ(named.files.size(), 200u);
    EXPECT_EQ(named.files.back().filename(), "file199.mp3");
    EXPECT_EQ(named.droppedCount, 50u);
    EXPECT_FALSE(named.stoppedEarly);

    const auto none = AudioFileEnumerator::expand({later}, 0);
    EXPECT_TRUE(none.files.empty());
    EXPECT_EQ(none.droppedCount, 1u);
}

TEST_F(AudioFileEnumeratorTest, CancellationGivesNoFiles) {
    for (int i = 0; i < 5; ++i) touch("folder/" + std::to_string(i) + ".wav");
    const AudioFileEnumerator::Result empty;

    EXPECT_EQ(AudioFileEnumerator::expand({root / "folder"}, 200, [] { return true; }), empty);
    // Cancelled in the middle of a walk, after files were collected.
    int questions = 0;
    EXPECT_EQ(AudioFileEnumerator::expand({root / "folder"}, 200, [&] { return ++questions > 3; }), empty);
    // Cancelled only at the last question, before sorting.
    questions = 0;
    const auto counted = AudioFileEnumerator::expand({root / "folder"}, 200, [&] { return ++questions > 6; });
    EXPECT_EQ(questions, 7);
    EXPECT_EQ(counted, empty);
}

}  // namespace
