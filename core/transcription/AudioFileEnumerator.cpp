#include "core/transcription/AudioFileEnumerator.hpp"

#include "core/media/AudioFileConverter.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/Collator.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

bool isHidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

class Collection {
public:
    explicit Collection(std::size_t maxFiles) : maxFiles_(maxFiles) {}

    // Adds a supported file not seen before; returns whether it was added.
    bool add(const fs::path& file) {
        fs::path standardized = platform::standardizedPath(file);
        if (!AudioFileConverter::isSupported(AudioFileConverter::lowercasedExtension(standardized))) return false;
        if (!seen_.insert(standardized.string()).second) return false;
        files_.push_back(std::move(standardized));
        return true;
    }

    // Whether the list held the cap or more before the last file was added.
    [[nodiscard]] bool exceedsCap() const { return files_.size() > maxFiles_; }

    std::vector<fs::path>& files() { return files_; }

private:
    std::size_t maxFiles_;
    std::set<std::string> seen_;
    std::vector<fs::path> files_;
};

}  // namespace

AudioFileEnumerator::Result AudioFileEnumerator::expand(const std::vector<fs::path>& urls, std::size_t maxFiles,
                                                        const std::function<bool()>& shouldCancel) {
    const auto cancelled = [&] { return shouldCancel && shouldCancel(); };
    Collection collection(maxFiles);
    bool stoppedEarly = false;

    for (const fs::path& input : urls) {
        if (cancelled()) return {};
        if (stoppedEarly) break;
        std::error_code ec;
        const fs::file_status status = fs::status(input, ec);
        if (ec || !fs::exists(status)) continue;
        if (!fs::is_directory(status)) {
            collection.add(input);
            continue;
        }
        fs::recursive_directory_iterator walk(input, fs::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        for (const fs::recursive_directory_iterator end; walk != end; walk.increment(ec)) {
            if (ec) break;
            if (cancelled()) return {};
            const fs::directory_entry& entry = *walk;
            if (isHidden(entry.path())) {
                if (walk.recursion_pending()) walk.disable_recursion_pending();
                continue;
            }
            std::error_code statusError;
            // The entry itself, not what a link points to.
            if (!entry.is_regular_file(statusError) || entry.is_symlink(statusError) || statusError) continue;
            if (collection.add(entry.path()) && collection.exceedsCap()) {
                stoppedEarly = true;
                break;
            }
        }
    }
    if (cancelled()) return {};

    std::vector<fs::path>& files = collection.files();
    const platform::Collator collator = platform::Collator::localizedStandard();
    std::stable_sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) {
        const int byName = collator.compare(a.filename().string(), b.filename().string());
        if (byName != 0) return byName < 0;
        return collator.compare(a.string(), b.string()) < 0;
    });

    Result result;
    result.stoppedEarly = stoppedEarly;
    if (files.size() > maxFiles) {
        result.droppedCount = files.size() - maxFiles;
        files.resize(maxFiles);
    }
    result.files = std::move(files);
    return result;
}

}  // namespace tolvane
