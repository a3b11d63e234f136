#include "core/prompts/PromptDiffService.hpp"

#include "base/ASCIIText.hpp"

#include <algorithm>
#include <cstddef>

namespace tolvane {
namespace {

enum class Op { equal, remove, insert };

// The edit script of a longest common subsequence of `a` and `b`: within a
// changed stretch, removals come before insertions. The common prefix and
// suffix are matched first, so the table covers only the changed middle.
std::vector<Op> editScript(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::size_t n = a.size() - prefix - suffix;
    const std::size_t m = b.size() - prefix - suffix;
    // lcs[i][j]: length of the common subsequence of the middles from i and j on.
    std::vector<std::vector<std::uint32_t>> lcs(n + 1, std::vector<std::uint32_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            lcs[i][j] = a[prefix + i] == b[prefix + j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        }
    }
    std::vector<Op> ops(prefix, Op::equal);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[prefix + i] == b[prefix + j]) {
            ops.push_back(Op::equal);
            ++i;
            ++j;
        } else if (j == m || (i < n && lcs[i + 1][j] >= lcs[i][j + 1])) {
            ops.push_back(Op::remove);
            ++i;
        } else {
            ops.push_back(Op::insert);
            ++j;
        }
    }
    ops.insert(ops.end(), suffix, Op::equal);
    return ops;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool isDiffWhitespace(char c) { return asciiWhitespace.find(c) != std::string_view::npos; }

// Words and the white space runs between them, as separate tokens.
std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> result;
    for (std::size_t i = 0; i < text.size();) {
        const bool space = isDiffWhitespace(text[i]);
        std::size_t j = i + 1;
        while (j < text.size() && isDiffWhitespace(text[j]) == space) ++j;
        result.push_back(text.substr(i, j - i));
        i = j;
    }
    return result;
}

void appendSegment(std::vector<PromptDiffWordSegment>& segments, PromptDiffWordSegment::Kind kind,
                   const std::string& text) {
    if (text.empty()) return;
    if (!segments.empty() && segments.back().kind == kind) {
        segments.back().text += text;
    } else {
        segments.push_back({kind, text});
    }
}

std::vector<PromptDiffWordSegment> wordSegments(const std::string& oldText, const std::string& newText) {
    const auto a = tokens(oldText);
    const auto b = tokens(newText);
    std::vector<PromptDiffWordSegment> segments;
    std::size_t i = 0;
    std::size_t j = 0;
    for (const auto op : editScript(a, b)) {
        switch (op) {
            case Op::equal: appendSegment(segments, PromptDiffWordSegment::Kind::unchanged, a[i++]); ++j; break;
            case Op::remove: appendSegment(segments, PromptDiffWordSegment::Kind::removed, a[i++]); break;
            case Op::insert: appendSegment(segments, PromptDiffWordSegment::Kind::added, b[j++]); break;
        }
    }
    return segments;
}

PromptMarkdownLineDiff oneSided(PromptDiffLineKind kind, std::int64_t number, const std::string& text) {
    PromptMarkdownLineDiff line;
    line.kind = kind;
    const auto segmentKind =
        kind == PromptDiffLineKind::added ? PromptDiffWordSegment::Kind::added : PromptDiffWordSegment::Kind::removed;
    if (kind == PromptDiffLineKind::added) {
        line.newLineNumber = number;
        line.newText = text;
    } else {
        line.oldLineNumber = number;
        line.oldText = text;
    }
    appendSegment(line.segments, segmentKind, text);
    return line;
}

template <typename T>
std::optional<PromptInferenceSettingValue> valueOf(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    return PromptInferenceSettingValue(*value);
}

}  // namespace

PromptMarkdownDiff PromptDiffService::diffLines(const std::string& oldText, const std::string& newText) {
    const auto a = splitLines(oldText);
    const auto b = splitLines(newText);
    const auto ops = editScript(a, b);
    PromptMarkdownDiff diff;
    std::size_t i = 0;
    std::size_t j = 0;
    for (std::size_t k = 0; k < ops.size();) {
        if (ops[k] == Op::equal) {
            PromptMarkdownLineDiff line;
            line.oldLineNumber = static_cast<std::int64_t>(i + 1);
            line.newLineNumber = static_cast<std::int64_t>(j + 1);
            line.oldText = a[i];
            line.newText = b[j];
            appendSegment(line.segments, PromptDiffWordSegment::Kind::unchanged, a[i]);
            diff.lines.push_back(std::move(line));
            ++i;
            ++j;
            ++k;
            continue;
        }
        std::size_t removed = 0;
        while (k + removed < ops.size() && ops[k + removed] == Op::remove) ++removed;
        std::size_t added = 0;
        while (k + removed + added < ops.size() && ops[k + removed + added] == Op::insert) ++added;
        const std::size_t paired = std::min(removed, added);
        for (std::size_t p = 0; p < paired; ++p) {
            PromptMarkdownLineDiff line;
            line.kind = PromptDiffLineKind::modified;
            line.oldLineNumber = static_cast<std::int64_t>(i + p + 1);
            line.newLineNumber = static_cast<std::int64_t>(j + p + 1);
            line.oldText = a[i + p];
            line.newText = b[j + p];
            line.segments = wordSegments(a[i + p], b[j + p]);
            diff.lines.push_back(std::move(line));
        }
        for (std::size_t p = paired; p < removed; ++p) {
            diff.lines.push_back(oneSided(PromptDiffLineKind::removed, static_cast<std::int64_t>(i + p + 1), a[i + p]));
        }
        for (std::size_t p = paired; p < added; ++p) {
            diff.lines.push_back(oneSided(PromptDiffLineKind::added, static_cast<std::int64_t>(j + p + 1), b[j + p]));
        }
        i += removed;
        j += added;
        k += removed + added;
    }
    return diff;
}

std::vector<PromptInferenceSettingChange> PromptDiffService::diffSettings(
    const std::optional<PromptInferenceSettings>& from, const std::optional<PromptInferenceSettings>& to) {
    using Field = PromptInferenceSettings::Field;
    const auto a = normalized(from).value_or(PromptInferenceSettings{});
    const auto b = normalized(to).value_or(PromptInferenceSettings{});
    std::vector<PromptInferenceSettingChange> changes;
    const auto compare = [&](Field field, std::optional<PromptInferenceSettingValue> oldValue,
                             std::optional<PromptInferenceSettingValue> newValue) {
        if (oldValue != newValue) changes.push_back({field, std::move(oldValue), std::move(newValue)});
    };
    compare(Field::temperature, valueOf(a.temperature), valueOf(b.temperature));
    compare(Field::topP, valueOf(a.topP), valueOf(b.topP));
    compare(Field::topK, valueOf(a.topK), valueOf(b.topK));
    compare(Field::maxTokens, valueOf(a.maxTokens), valueOf(b.maxTokens));
    compare(Field::thinkingMode, a.thinkingMode, b.thinkingMode);
    compare(Field::reasoningEffort, valueOf(a.reasoningEffort), valueOf(b.reasoningEffort));
    return changes;
}

PromptVersionDiff PromptDiffService::diff(const PromptVersion& from, const PromptVersion& to) {
    PromptVersionDiff result;
    result.markdown = diffLines(from.content, to.content);
    result.inferenceSettings = diffSettings(from.inferenceSettings, to.inferenceSettings);
    if (from.modelOverride != to.modelOverride) result.modelOverride = PromptDiffValueChange{from.modelOverride, to.modelOverride};
    return result;
}

bool PromptVersionDiff::hasChanges() const {
    return modelOverride || !inferenceSettings.empty() ||
           std::any_of(markdown.lines.begin(), markdown.lines.end(),
                       [](const auto& line) { return line.kind != PromptDiffLineKind::unchanged; });
}

}  // namespace tolvane
