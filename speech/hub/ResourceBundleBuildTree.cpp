// Only this file sees the (absolute) build folder, which differs from clone to
// clone: the rest of the hub compiles to the same objects anywhere, so ccache
// reuses them, and a fresh clone recompiles just these few lines.
#include "speech/hub/ResourceBundle.hpp"

#ifndef SONARITH_BUILD_TREE_RESOURCE_BUNDLE
#define SONARITH_BUILD_TREE_RESOURCE_BUNDLE "Sonarith_Sonarith.bundle"
#endif

namespace sonarith {

std::filesystem::path ResourceBundle::inBuildTree() { return SONARITH_BUILD_TREE_RESOURCE_BUNDLE; }

}  // namespace sonarith
