#include "speech/hub/ResourceBundle.hpp"

#include "base/Error.hpp"

#include <system_error>

namespace sonarith {

namespace {

bool isResourceBundleFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

std::filesystem::path ResourceBundle::besideProgram() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::filesystem::path(bundleName);
    }
    return program.parent_path() / bundleName;
}

const std::filesystem::path& ResourceBundle::module() {
    static const std::filesystem::path bundle = [] {
        const std::filesystem::path first = besideProgram();
        if (isResourceBundleFolder(first)) {
            return first;
        }
        const std::filesystem::path second = inBuildTree();
        if (isResourceBundleFolder(second)) {
            return second;
        }
        tolvane::fatal("could not load resource bundle: from " + first.string() + " or " + second.string());
    }();
    return bundle;
}

}  // namespace sonarith
