#pragma once
// Frame-coded recordings longer than one model window, for the tests of the
// long-audio paths.

#include <algorithm>
#include <string>
#include <vector>

#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

namespace sonarith::testing {

// Words of 3 to 6 letters three silent frames apart from frame 3 on, with a
// sentence end now and then, and a last word "a" at `lastFrame`. Leave two
// silent frames after it.
inline testmodels::FrameCodedSpeech spokenUntil(int lastFrame) {
    static const std::vector<std::string> words{"the", "quick", "brown", "fox.", "jumps", "over", "lazy",
                                                "dogs,", "while", "seven", "tired", "cats", "watch?", "them"};
    testmodels::FrameCodedSpeech speech;
    int frame = 3;
    for (std::size_t i = 0;; ++i) {
        const std::string& word = words[i % words.size()];
        const int length = static_cast<int>(testmodels::tokensFor(word).size());
        if (frame + length + 1 > lastFrame) break;
        speech.say(frame, word);
        frame += length + 3;
    }
    return speech.say(lastFrame, "a");
}

// The samples of `speech` with a level the models read as silence in the last
// frame: the speech, as the window planner measures it, lasts to the end, so
// that the last window ends with the silent frames the models need.
inline std::vector<float> renderedToTheEnd(const testmodels::FrameCodedSpeech& speech, std::int64_t count) {
    std::vector<float> samples = speech.render(count);
    std::fill(samples.end() - testmodels::kSamplesPerFrame, samples.end(), 0.001f);
    return samples;
}

}  // namespace sonarith::testing
