#include "platform/audio/MediaMetadataReader.hpp"

#include <cctype>
#include <cstring>
#include <map>

#include "platform/audio/FFmpegSupport.hpp"

namespace platform {
namespace {

struct KeyMapping {
    const char* stored;
    const char* common;  // may be null
};

// FFmpeg's generic names back to the ID3v2 frame ids.
const std::map<std::string, KeyMapping>& id3Keys() {
    static const std::map<std::string, KeyMapping> keys = {
        {"title", {"TIT2", "title"}},          {"artist", {"TPE1", "artist"}},
        {"album_artist", {"TPE2", nullptr}},   {"performer", {"TPE3", nullptr}},
        {"album", {"TALB", "albumName"}},      {"comment", {"COMM", nullptr}},
        {"genre", {"TCON", "type"}},           {"date", {"TDRC", "creationDate"}},
        {"composer", {"TCOM", "creator"}},     {"track", {"TRCK", nullptr}},
        {"disc", {"TPOS", nullptr}},           {"publisher", {"TPUB", "publisher"}},
        {"copyright", {"TCOP", "copyrights"}}, {"encoded_by", {"TENC", nullptr}},
        {"language", {"TLAN", "language"}},    {"encoder", {"TSSE", "software"}},
        {"lyrics", {"USLT", nullptr}},         {"grouping", {"TIT1", nullptr}},
        {"compilation", {"TCMP", nullptr}},    {"creation_time", {"TDEN", nullptr}},
        {"album-sort", {"TSOA", nullptr}},     {"artist-sort", {"TSOP", nullptr}},
        {"title-sort", {"TSOT", nullptr}},     {"description", {"TIT3", "description"}},
    };
    return keys;
}

// FFmpeg's generic names back to the iTunes metadata atoms of MP4/M4A.
const std::map<std::string, KeyMapping>& itunesKeys() {
    static const std::map<std::string, KeyMapping> keys = {
        {"title", {"\xC2\xA9nam", "title"}},       {"artist", {"\xC2\xA9" "ART", "artist"}},
        {"album_artist", {"aART", nullptr}},       {"album", {"\xC2\xA9" "alb", "albumName"}},
        {"comment", {"\xC2\xA9" "cmt", nullptr}},  {"description", {"desc", "description"}},
        {"synopsis", {"ldes", nullptr}},           {"genre", {"\xC2\xA9gen", "type"}},
        {"date", {"\xC2\xA9" "day", "creationDate"}}, {"composer", {"\xC2\xA9wrt", "creator"}},
        {"encoder", {"\xC2\xA9too", "software"}},  {"copyright", {"cprt", "copyrights"}},
        {"track", {"trkn", nullptr}},              {"disc", {"disk", nullptr}},
        {"grouping", {"\xC2\xA9grp", nullptr}},    {"lyrics", {"\xC2\xA9lyr", nullptr}},
        {"show", {"tvsh", nullptr}},               {"author", {"\xC2\xA9" "aut", "author"}},
    };
    return keys;
}

// Common keys of QuickTime "com.apple.quicktime.<name>" items and of other formats' plain tags.
std::optional<std::string> commonKeyForName(const std::string& name) {
    static const std::map<std::string, std::string> keys = {
        {"title", "title"},       {"artist", "artist"},        {"author", "author"},
        {"description", "description"}, {"album", "albumName"}, {"creationdate", "creationDate"},
        {"copyright", "copyrights"}, {"software", "software"}, {"make", "make"},
        {"model", "model"},       {"publisher", "publisher"}, {"creator", "creator"},
        {"genre", "type"},        {"date", "creationDate"},   {"language", "language"},
    };
    auto it = keys.find(name);
    if (it == keys.end()) return std::nullopt;
    return it->second;
}

enum class Family { id3, mp4, other };

Family familyOf(const AVFormatContext& format) {
    const std::string name = format.iformat && format.iformat->name ? format.iformat->name : "";
    if (name.find("mp4") != std::string::npos || name.find("mov") != std::string::npos) return Family::mp4;
    if (name == "mp3" || name == "aac" || name.find("aiff") != std::string::npos) return Family::id3;
    return Family::other;
}

MediaMetadataItem itemFor(Family family, const std::string& name, const std::string& value) {
    MediaMetadataItem item;
    item.stringValue = value;
    if (name.rfind("com.apple.quicktime.", 0) == 0) {
        item.keySpace = "mdta";
        item.key = name;
        item.commonKey = commonKeyForName(name.substr(std::strlen("com.apple.quicktime.")));
        return item;
    }
    if (family == Family::id3 || family == Family::mp4) {
        const auto& table = family == Family::id3 ? id3Keys() : itunesKeys();
        item.keySpace = family == Family::id3 ? "org.id3" : "itsk";
        auto it = table.find(name);
        if (it != table.end()) {
            item.key = it->second.stored;
            if (it->second.common) item.commonKey = std::string(it->second.common);
        } else {
            item.key = name;
        }
        return item;
    }
    item.keySpace = "comn";
    item.key = name;
    std::string lower;
    for (char ch : name) lower.push_back(char(std::tolower(static_cast<unsigned char>(ch))));
    item.commonKey = commonKeyForName(lower);
    return item;
}

}  // namespace

std::optional<MediaMetadataInfo> MediaMetadataReader::read(const std::filesystem::path& path) {
    AVFormatContext* format = nullptr;
    if (ffmpeg::openLocalInput(&format, path.string()) < 0) return std::nullopt;
    struct Closer {
        AVFormatContext*& f;
        ~Closer() { ffmpegLibraries().avformat_close_input(&f); }
    } closer{format};
    if (ffmpegLibraries().avformat_find_stream_info(format, nullptr) < 0) return std::nullopt;

    MediaMetadataInfo info;
    if (format->duration != AV_NOPTS_VALUE) info.durationSeconds = double(format->duration) / AV_TIME_BASE;
    const Family family = familyOf(*format);

    auto addTags = [&](const AVDictionary* dict) {
        const AVDictionaryEntry* entry = nullptr;
        while ((entry = ffmpegLibraries().av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX))) {
            const std::string name = entry->key;
            // FFmpeg's own bookkeeping, not tags of the file.
            if (name == "major_brand" || name == "minor_version" || name == "compatible_brands" ||
                name == "handler_name" || name == "vendor_id" || name == "creation_time") {
                continue;
            }
            info.items.push_back(itemFor(family, name, entry->value ? entry->value : ""));
        }
    };
    addTags(format->metadata);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            const AVPacket& pic = stream->attached_pic;
            if (pic.size <= 0 || !pic.data) continue;
            MediaMetadataItem item;
            item.commonKey = "artwork";
            item.keySpace = family == Family::mp4 ? "itsk" : family == Family::id3 ? "org.id3" : "comn";
            item.key = family == Family::mp4 ? "covr" : family == Family::id3 ? "APIC" : "artwork";
            item.dataValue = std::vector<std::uint8_t>(pic.data, pic.data + pic.size);
            info.items.push_back(std::move(item));
        }
    }
    for (const auto& item : info.items) {
        if (item.commonKey) {
            MediaMetadataItem common = item;
            common.keySpace = "comn";
            common.key = *item.commonKey;
            info.commonItems.push_back(std::move(common));
        }
    }
    return info;
}

}  // namespace platform
