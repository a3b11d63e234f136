#include "speech/hub/ModelHubIncludeRules.hpp"

#include <algorithm>

namespace sonarith {

namespace {

bool anyPatternMatches(const std::vector<std::string>& patterns, std::string_view path) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [path](const std::string& pattern) { return path.starts_with(pattern); });
}

bool anyPatternStartsWith(const std::vector<std::string>& patterns, std::string_view prefix) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [prefix](const std::string& pattern) { return pattern.starts_with(prefix); });
}

bool isModelFolderName(std::string_view name) {
    return name.ends_with(".mlmodelc") || name.ends_with(".mlpackage");
}

// x lies within y: y is empty, x equals y, or x starts with y + "/".
bool liesWithin(std::string_view x, std::string_view y) {
    return y.empty() || x == y || (x.size() > y.size() && x.starts_with(y) && x[y.size()] == '/');
}

}  // namespace

std::string_view ModelHubIncludeRules::lastComponent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool ModelHubIncludeRules::isBundlePath(std::string_view path) {
    return isModelFolderName(path) || path.find(".mlmodelc/") != std::string_view::npos ||
           path.find(".mlpackage/") != std::string_view::npos;
}

std::string ModelHubIncludeRules::relativePath(std::string_view path, std::optional<std::string_view> subPath) {
    if (subPath) {
        const std::string prefix = std::string(*subPath) + "/";
        if (path.starts_with(prefix)) {
            return std::string(path.substr(prefix.size()));
        }
    }
    return std::string(path);
}

std::vector<std::string> ModelHubIncludeRules::includePatterns(std::optional<std::string_view> subPath,
                                                               const std::set<std::string>& requiredNames) {
    std::vector<std::string> patterns;
    patterns.reserve(requiredNames.size());
    for (const std::string& name : requiredNames) {
        patterns.push_back(subPath ? std::string(*subPath) + "/" + name + "/" : name + "/");
    }
    return patterns;
}

ModelHubIncludeRules::Include ModelHubIncludeRules::repoIncludeRule(std::optional<std::string_view> subPath,
                                                                    std::vector<std::string> patterns) {
    std::optional<std::string> sub;
    if (subPath) {
        sub = std::string(*subPath);
    }
    return [sub = std::move(sub), patterns = std::move(patterns)](const std::string& path, bool isDirectory) {
        const bool noPattern = patterns.empty();
        const std::string withSlash = path + "/";
        if (!sub) {
            if (isDirectory) {
                return noPattern || anyPatternMatches(patterns, path) || anyPatternStartsWith(patterns, withSlash);
            }
            return noPattern || anyPatternMatches(patterns, path) ||
                   std::find(patterns.begin(), patterns.end(), withSlash) != patterns.end() ||
                   path.ends_with(".json") || path.ends_with(".txt");
        }
        const std::string subPrefix = *sub + "/";
        if (isDirectory) {
            if (isBundlePath(path) && !noPattern) {
                return anyPatternMatches(patterns, withSlash) || anyPatternStartsWith(patterns, withSlash);
            }
            return path == *sub || path.starts_with(subPrefix) || anyPatternMatches(patterns, path) ||
                   anyPatternStartsWith(patterns, withSlash);
        }
        if (!path.starts_with(subPrefix)) {
            return false;
        }
        if (isBundlePath(path)) {
            return noPattern || anyPatternMatches(patterns, path);
        }
        return noPattern || anyPatternMatches(patterns, path) || path.ends_with(".json") ||
               path.ends_with(".model") || path.ends_with(".bin");
    };
}

std::set<std::string> ModelHubIncludeRules::missingRootNames(const std::vector<RemoteFile>& listed,
                                                             const std::set<std::string>& requiredNames) {
    std::set<std::string_view> listedNames;
    for (const RemoteFile& file : listed) {
        listedNames.insert(lastComponent(file.path));
    }
    std::set<std::string> missing;
    for (const std::string& name : requiredNames) {
        if (isModelFolderName(name)) {
            continue;
        }
        if (!listedNames.contains(lastComponent(name))) {
            missing.insert(name);
        }
    }
    return missing;
}

std::vector<RemoteFile> ModelHubIncludeRules::completedWithRootFiles(std::vector<RemoteFile> listed,
                                                                     const std::set<std::string>& requiredNames,
                                                                     const Lister& lister) {
    const std::set<std::string> missing = missingRootNames(listed, requiredNames);
    if (missing.empty()) {
        return listed;
    }
    const Include rootFiles = [&missing](const std::string& path, bool isDirectory) {
        return !isDirectory && missing.contains(std::string(lastComponent(path)));
    };
    for (RemoteFile& file : lister("", rootFiles)) {
        listed.push_back(std::move(file));
    }
    return listed;
}

ModelHubIncludeRules::Include ModelHubIncludeRules::subFolderIncludeRule(
    std::function<bool(const std::string&)> shouldSkip) {
    return [shouldSkip = std::move(shouldSkip)](const std::string& path, bool /*isDirectory*/) {
        return !shouldSkip || !shouldSkip(path);
    };
}

ModelHubIncludeRules::Include ModelHubIncludeRules::legacyIncludeRule(std::optional<std::string_view> subPath,
                                                                      ModelCache::LegacyCacheContents contents) {
    std::optional<std::string> sub;
    if (subPath) {
        sub = std::string(*subPath);
    }
    return [sub = std::move(sub), contents = std::move(contents)](const std::string& path, bool isDirectory) {
        const std::string q = relativePath(path, sub);
        for (const std::string& bundle : contents.bundles) {
            if (liesWithin(q, bundle)) {
                return true;
            }
        }
        if (contents.files.contains(q)) {
            return true;
        }
        if (isDirectory) {
            const std::string prefix = q + "/";
            const auto startsWithPrefix = [&prefix](const std::string& item) {
                return item.starts_with(prefix);
            };
            return std::any_of(contents.bundles.begin(), contents.bundles.end(), startsWithPrefix) ||
                   std::any_of(contents.files.begin(), contents.files.end(), startsWithPrefix);
        }
        return false;
    };
}

std::vector<RemoteFile> ModelHubIncludeRules::filesForLegacyAdoption(
    std::vector<RemoteFile> listed, const std::optional<ModelCache::LegacyCacheContents>& contents,
    std::optional<std::string_view> subPath, bool includeRepoRootFiles, const Lister& lister) {
    if (!contents) {
        return listed;
    }
    std::vector<RemoteFile> legacy = lister(subPath.value_or(std::string_view{}), legacyIncludeRule(subPath, *contents));

    std::set<std::string> relativeSet;
    for (const RemoteFile& file : listed) {
        relativeSet.insert(relativePath(file.path, subPath));
    }
    for (const RemoteFile& file : legacy) {
        relativeSet.insert(relativePath(file.path, subPath));
    }
    std::set<std::string> missingRootFiles;
    for (const std::string& file : contents->files) {
        if (file.find('/') == std::string::npos && !relativeSet.contains(file)) {
            missingRootFiles.insert(file);
        }
    }
    if (includeRepoRootFiles && subPath && !missingRootFiles.empty()) {
        const Include rootFiles = [&missingRootFiles](const std::string& path, bool isDirectory) {
            return !isDirectory && missingRootFiles.contains(path);
        };
        for (RemoteFile& file : lister("", rootFiles)) {
            legacy.push_back(std::move(file));
        }
    }

    std::set<std::string> returned;
    for (const RemoteFile& file : listed) {
        returned.insert(file.path);
    }
    for (RemoteFile& file : legacy) {
        if (returned.insert(file.path).second) {
            listed.push_back(std::move(file));
        }
    }
    return listed;
}

}  // namespace sonarith
