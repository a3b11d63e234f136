#pragma once
// The blob file of a bundle (weights/weight.bin): a 64-byte file header, then
// 64-byte blob records {sentinel 0xDEADBEEF, data type, size, offset, ...}
// each pointing at 64-byte aligned data. The reader takes untrusted bytes and
// checks every offset and size.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MilTensor.hpp"

namespace platform::mil {

// Data type codes of blob records.
enum class BlobDataType : std::uint32_t {
    float16 = 1,
    float32 = 2,
    uint8 = 3,
    int8 = 4,
    bfloat16 = 5,
    int16 = 6,
    uint16 = 7,
    int4 = 8,
    uint1 = 9,
    uint2 = 10,
    uint4 = 11,
    uint3 = 12,
    uint6 = 13,
    int32 = 14,
    uint32 = 15,
};

inline constexpr std::uint32_t kBlobSentinel = 0xDEADBEEFu;
inline constexpr std::size_t kBlobHeaderSize = 64;
inline constexpr std::size_t kBlobRecordSize = 64;
inline constexpr std::size_t kBlobAlignment = 64;

// The blob type that stores a program data type, if any.
[[nodiscard]] bool blobDataTypeFor(DType type, BlobDataType& out) noexcept;

class WeightFile {
public:
    // Maps the file read-only. Throws MLModelError (missingFile, truncatedWeights, invalidWeights).
    [[nodiscard]] static std::shared_ptr<WeightFile> open(const std::filesystem::path& path);
    // Over bytes in memory (tests and the mutated-input run).
    [[nodiscard]] static std::shared_ptr<WeightFile> fromBytes(std::vector<std::uint8_t> bytes, std::string name = "weight.bin");

    ~WeightFile();
    WeightFile(const WeightFile&) = delete;
    WeightFile& operator=(const WeightFile&) = delete;

    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    [[nodiscard]] std::uint32_t blobCount() const noexcept { return blobCount_; }

    // The tensor of the blob whose record is at `recordOffset`, checked against
    // the declared type and shape. Throws MLModelError.
    [[nodiscard]] Tensor readTensor(std::uint64_t recordOffset, DType type, const Shape& shape) const;

private:
    WeightFile() = default;
    void validateHeader();

    std::string name_;
    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint32_t blobCount_ = 0;
    std::vector<std::uint8_t> owned_;
    void* mapping_ = nullptr;
};

// Unpacks `count` values of `bits` bits each, least significant bits first.
[[nodiscard]] std::vector<std::int32_t> unpackBits(const std::uint8_t* data, std::size_t byteCount, std::int64_t count,
                                                   int bits, bool isSigned);

}  // namespace platform::mil
