#include "speech/hub/ResourceBundle.hpp"

#include "base/Error.hpp"

#include <system_error>

#ifndef SONARITH_BUILD_TREE_RESOURCE_BUNDLE
#define SONARITH_BUILD_TREE_RESOURCE_BUNDLE "Sonarith_Sonarith.bundle"
#endif

namespace sonarith {

namespace {

bool isBundle(const std::filesystem::path& path) {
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

std::filesystem::path ResourceBundle::inBuildTree() { return SONARITH_BUILD_TREE_RESOURCE_BUNDLE; }

const std::filesystem::path& ResourceBundle::module() {
    static const std::filesystem::path bundle = [] {
        const std::filesystem::path first = besideProgram();
        if (isBundle(first)) {
            return first;
        }
        const std::filesystem::path second = inBuildTree();
        if (isBundle(second)) {
            return second;
        }
        tolvane::fatal("could not load resource bundle: from " + first.string() + " or " + second.string());
    }();
    return bundle;
}

}  // namespace sonarith
