#pragma once
// Which hub files a repository download lists: the include rule built from the
// required model names, the completion of a sub-folder repository with the
// required files it keeps at its root, the sub-folder download's rule, and the
// list offered to legacy adoption, which also covers whatever an old cache
// folder holds so that adoption keeps every legacy file still matching the hub.
//
// Paths are repository paths as the hub lists them: relative to the
// repository root, "/"-separated. Comparisons are exact and case-sensitive.

#include "speech/hub/HFTreeLister.hpp"
#include "speech/hub/ModelCache.hpp"
#include "speech/hub/RemoteFile.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sonarith {

class ModelHubIncludeRules {
public:
    ModelHubIncludeRules() = delete;

    using Include = HFTreeLister::Include;
    // Lists the repository from `startingAt` (empty for the root) through
    // `include`, at the download's revision and with its transport.
    using Lister = std::function<std::vector<RemoteFile>(std::string_view startingAt, const Include& include)>;

    // One pattern per required name: subPath + "/" + name + "/", or name + "/".
    [[nodiscard]] static std::vector<std::string> includePatterns(std::optional<std::string_view> subPath,
                                                                  const std::set<std::string>& requiredNames);

    // Without a sub-path: descends only towards and into the required
    // names, takes every file inside them, each required file by its name, and
    // every ".json" and ".txt" file. With one: descends everywhere below the
    // sub-path except into model folders no name covers, and takes below it
    // the files inside required model folders and every ".json", ".model"
    // and ".bin" file. No pattern at all takes everything.
    [[nodiscard]] static Include repoIncludeRule(std::optional<std::string_view> subPath,
                                                 std::vector<std::string> patterns);

    // The required names, other than model folders, whose last component is
    // the last component of no listed path.
    [[nodiscard]] static std::set<std::string> missingRootNames(const std::vector<RemoteFile>& listed,
                                                                const std::set<std::string>& requiredNames);
    // `listed` followed by the root files of the repository named like a
    // missing name; no request when nothing is missing.
    [[nodiscard]] static std::vector<RemoteFile> completedWithRootFiles(std::vector<RemoteFile> listed,
                                                                        const std::set<std::string>& requiredNames,
                                                                        const Lister& lister);

    // Everything when `shouldSkip` is absent, otherwise what it does not skip.
    [[nodiscard]] static Include subFolderIncludeRule(std::function<bool(const std::string&)> shouldSkip);

    // Descends exactly along a legacy folder's contents and takes the hub
    // files that correspond to them.
    [[nodiscard]] static Include legacyIncludeRule(std::optional<std::string_view> subPath,
                                                   ModelCache::LegacyCacheContents contents);

    // `listed` followed by the hub files that correspond to the legacy
    // folder's contents and were not listed already, each path once. Absent
    // contents (nothing to adopt) give `listed` unchanged without a request.
    // With `includeRepoRootFiles`, legacy root files that neither listing
    // found are looked for at the root of a sub-folder repository.
    [[nodiscard]] static std::vector<RemoteFile> filesForLegacyAdoption(
        std::vector<RemoteFile> listed, const std::optional<ModelCache::LegacyCacheContents>& contents,
        std::optional<std::string_view> subPath, bool includeRepoRootFiles, const Lister& lister);

    // `path` without its leading subPath + "/", when it has one.
    [[nodiscard]] static std::string relativePath(std::string_view path, std::optional<std::string_view> subPath);
    // The text after the last "/", or the whole path.
    [[nodiscard]] static std::string_view lastComponent(std::string_view path);
    // A ".mlmodelc" or ".mlpackage" folder or anything inside one.
    [[nodiscard]] static bool isBundlePath(std::string_view path);
};

}  // namespace sonarith
