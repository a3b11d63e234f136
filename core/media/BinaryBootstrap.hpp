#pragma once
// Where the outside programs come from. FFmpeg is never assumed to be on the
// user's search path: it is taken from the application's resources (none on
// Linux), from TOLVANE_FFMPEG_PATH, or from a search path widened by the
// application's bin folder and the usual package-manager folders, so that it
// is found even when the program was started with a minimal environment.
//
// The operations only read the environment and test files; they may run on
// any thread at the same time.

#include "core/foundation/AppPaths.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class BinaryBootstrap {
public:
    static constexpr std::string_view ffmpegPathEnvironmentKey = "TOLVANE_FFMPEG_PATH";
    static constexpr std::string_view ffmpegProgramName = "ffmpeg";
    // The search path when PATH is not set.
    static constexpr std::string_view defaultSearchPath = "/usr/bin:/bin";

    // The FFmpeg to run, the first that qualifies of: the resource copy when
    // given and executable; TOLVANE_FFMPEG_PATH of `environment`, trimmed of
    // white space and line breaks, when not empty and an executable file
    // (used as given otherwise: no "~" expansion); "ffmpeg" on
    // `extendedPATH` of the environment's PATH. None otherwise.
    [[nodiscard]] static std::optional<std::string> resolveRuntimeFFmpegPath(
        const std::optional<std::string>& bundledFFmpegPath, const Environment& environment);
    // The same over the resource copy and this process's environment.
    // Throws `BinaryBootstrapError::bundledFFmpegMissing` when none qualifies.
    [[nodiscard]] static std::string requireRuntimeFFmpegPath();
    // The resource copy; throws `bundledFFmpegMissing` when there is none.
    [[nodiscard]] static std::string requireBundledFFmpegPath();
    // "ffmpeg" on `extendedPATH` of the environment's PATH.
    [[nodiscard]] static std::optional<std::string> findSystemFFmpeg(const Environment& environment);

    // The search path `path` (or "/usr/bin:/bin" when absent), followed by
    // those of the application's bin folder, "/opt/homebrew/bin" and
    // "/usr/local/bin" that are not already among its non-empty entries, in
    // that order. Entries compare as exact strings: "/usr/local/bin/" does
    // not count as "/usr/local/bin".
    [[nodiscard]] static std::string extendedPATH(const std::optional<std::string>& path);

    // Whether FFmpeg's output tells that the dynamic loader could not start
    // it ("dyld", "Library not loaded", "error while loading shared
    // libraries"; exact, letter case counts).
    [[nodiscard]] static bool isDynamicLoaderFailure(std::string_view output);
    // The FFmpeg to try once more after a dynamic-loader failure of
    // `firstPath`: "ffmpeg" on the widened search path of this process, when
    // found and different from `firstPath` as a string.
    [[nodiscard]] static std::optional<std::string> dynamicLoaderRetryPath(std::string_view firstPath);
};

}  // namespace tolvane
