#include "core/export/ZipArchiveWriter.hpp"

#include "core/export/TranscriptDocumentError.hpp"

#include <zlib.h>

#include <limits>

namespace tolvane {

namespace {

constexpr std::uint16_t versionNeeded = 20;       // 2.0: stored entries and folders
constexpr std::uint16_t utf8NamesFlag = 0x0800;   // general purpose bit 11
constexpr std::uint16_t storedMethod = 0;
constexpr std::uint16_t dosTime = 0;              // 00:00:00
constexpr std::uint16_t dosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01

void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t checked32(std::size_t value) {
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        throw TranscriptDocumentError(TranscriptDocumentError::Case::docxPackagingFailed, "the package is too large");
    }
    return static_cast<std::uint32_t>(value);
}

std::uint16_t checked16(std::size_t value) {
    if (value > std::numeric_limits<std::uint16_t>::max()) {
        throw TranscriptDocumentError(TranscriptDocumentError::Case::docxPackagingFailed, "too many parts or a name too long");
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::uint32_t ZipArchiveWriter::crc32(std::string_view data) {
    // crc32_z takes the whole length at once, past the 4 GiB of crc32's uInt.
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
    return static_cast<std::uint32_t>(::crc32_z(::crc32_z(0, Z_NULL, 0), bytes, data.size()));
}

void ZipArchiveWriter::add(std::string name, std::string data) { entries_.push_back({std::move(name), std::move(data)}); }

std::string ZipArchiveWriter::bytes() const {
    std::string archive;
    std::string directory;
    for (const auto& entry : entries_) {
        const std::uint32_t offset = checked32(archive.size());
        const std::uint32_t crc = crc32(entry.data);
        const std::uint32_t size = checked32(entry.data.size());
        const std::uint16_t nameLength = checked16(entry.name.size());

        put32(archive, 0x04034b50);
        put16(archive, versionNeeded);
        put16(archive, utf8NamesFlag);
        put16(archive, storedMethod);
        put16(archive, dosTime);
        put16(archive, dosDate);
        put32(archive, crc);
        put32(archive, size);  // compressed
        put32(archive, size);  // uncompressed
        put16(archive, nameLength);
        put16(archive, 0);     // extra field
        archive += entry.name;
        archive += entry.data;

        put32(directory, 0x02014b50);
        put16(directory, versionNeeded);  // made by
        put16(directory, versionNeeded);
        put16(directory, utf8NamesFlag);
        put16(directory, storedMethod);
        put16(directory, dosTime);
        put16(directory, dosDate);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, size);
        put16(directory, nameLength);
        put16(directory, 0);  // extra field
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk number
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += entry.name;
    }
    const std::uint32_t directoryOffset = checked32(archive.size());
    const std::uint16_t count = checked16(entries_.size());
    archive += directory;
    put32(archive, 0x06054b50);
    put16(archive, 0);  // this disk
    put16(archive, 0);  // disk of the directory
    put16(archive, count);
    put16(archive, count);
    put32(archive, checked32(directory.size()));
    put32(archive, directoryOffset);
    put16(archive, 0);  // comment
    checked32(archive.size());
    return archive;
}

}  // namespace tolvane
