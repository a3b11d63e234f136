#pragma once
// A zip archive of a few small files, built in memory with every entry
// stored (no compression): what an Office Open XML package needs. Names are
// flagged as UTF-8; times are the format's earliest date, so the same files
// always give the same bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class ZipArchiveWriter {
public:
    // Adds one file; names use "/" between folders.
    void add(std::string name, std::string data);
    // The whole archive. Throws TranscriptDocumentError (docxPackagingFailed)
    // past the 4 GiB and 65,535-entry limits of the format without its
    // 64-bit extension.
    [[nodiscard]] std::string bytes() const;

    // The CRC-32 (ISO-HDLC, as zip and PNG use it) of `data`.
    [[nodiscard]] static std::uint32_t crc32(std::string_view data);

private:
    struct Entry {
        std::string name;
        std::string data;
    };
    std::vector<Entry> entries_;
};

}  // namespace tolvane
