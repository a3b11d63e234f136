#pragma once
// The package's resource folder "Sonarith_Sonarith.bundle": beside the
// program, else in the build tree it was built in.

#include <filesystem>
#include <string_view>

namespace sonarith {

class ResourceBundle {
public:
    ResourceBundle() = delete;

    static constexpr std::string_view bundleName = "Sonarith_Sonarith.bundle";

    // Located once and kept for the life of the process; stops the program
    // with "could not load resource bundle: from <first> or <second>" when
    // neither place holds it.
    [[nodiscard]] static const std::filesystem::path& module();

    // The two places looked at, in order.
    [[nodiscard]] static std::filesystem::path besideProgram();
    [[nodiscard]] static std::filesystem::path inBuildTree();
};

}  // namespace sonarith
