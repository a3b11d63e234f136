#include "platform/ml/MilWeights.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/fs/UniqueFd.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModelError.hpp"

namespace platform::mil {

namespace {

template <typename T>
T loadLittleEndian(const std::uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

MLModelError weightError(MLModelError::Case c, const std::string& name, const std::string& detail) {
    return {c, name + ": " + detail};
}

DType dtypeOfBlob(BlobDataType type, bool& known) {
    known = true;
    switch (type) {
        case BlobDataType::float16: return DType::fp16;
        case BlobDataType::float32: return DType::fp32;
        case BlobDataType::uint8: return DType::uint8;
        case BlobDataType::int8: return DType::int8;
        case BlobDataType::bfloat16: return DType::bf16;
        case BlobDataType::int16: return DType::int16;
        case BlobDataType::uint16: return DType::uint16;
        case BlobDataType::int4: return DType::int4;
        case BlobDataType::uint1: return DType::uint1;
        case BlobDataType::uint2: return DType::uint2;
        case BlobDataType::uint4: return DType::uint4;
        case BlobDataType::uint3: return DType::uint3;
        case BlobDataType::uint6: return DType::uint6;
        case BlobDataType::int32: return DType::int32;
        case BlobDataType::uint32: return DType::uint32;
    }
    known = false;
    return DType::fp32;
}

}  // namespace

bool blobDataTypeFor(DType type, BlobDataType& out) noexcept {
    switch (type) {
        case DType::fp16: out = BlobDataType::float16; return true;
        case DType::fp32: out = BlobDataType::float32; return true;
        case DType::uint8: out = BlobDataType::uint8; return true;
        case DType::int8: out = BlobDataType::int8; return true;
        case DType::bf16: out = BlobDataType::bfloat16; return true;
        case DType::int16: out = BlobDataType::int16; return true;
        case DType::uint16: out = BlobDataType::uint16; return true;
        case DType::int4: out = BlobDataType::int4; return true;
        case DType::uint1: out = BlobDataType::uint1; return true;
        case DType::uint2: out = BlobDataType::uint2; return true;
        case DType::uint4: out = BlobDataType::uint4; return true;
        case DType::uint3: out = BlobDataType::uint3; return true;
        case DType::uint6: out = BlobDataType::uint6; return true;
        case DType::int32: out = BlobDataType::int32; return true;
        case DType::uint32: out = BlobDataType::uint32; return true;
        default: return false;
    }
}

std::shared_ptr<WeightFile> WeightFile::open(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw MLModelError(MLModelError::Case::missingFile, path.string());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw MLModelError(MLModelError::Case::invalidWeights, path.string() + ": not a regular file");
    }
    std::shared_ptr<WeightFile> file(new WeightFile());
    file->name_ = path.filename().string();
    file->size_ = static_cast<std::uint64_t>(st.st_size);
    if (file->size_ > 0) {
        void* mapping = ::mmap(nullptr, file->size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (mapping == MAP_FAILED) {
            throw MLModelError(MLModelError::Case::invalidWeights, path.string() + ": cannot be mapped");
        }
        file->mapping_ = mapping;
        file->data_ = static_cast<const std::uint8_t*>(mapping);
    }
    file->validateHeader();
    return file;
}

std::shared_ptr<WeightFile> WeightFile::fromBytes(std::vector<std::uint8_t> bytes, std::string name) {
    std::shared_ptr<WeightFile> file(new WeightFile());
    file->name_ = std::move(name);
    file->owned_ = std::move(bytes);
    file->data_ = file->owned_.data();
    file->size_ = file->owned_.size();
    file->validateHeader();
    return file;
}

WeightFile::~WeightFile() {
    if (mapping_ != nullptr) ::munmap(mapping_, size_);
}

void WeightFile::validateHeader() {
    if (size_ < kBlobHeaderSize) {
        throw weightError(MLModelError::Case::truncatedWeights, name_,
                          "the file has " + std::to_string(size_) + " bytes, fewer than its 64-byte header");
    }
    blobCount_ = loadLittleEndian<std::uint32_t>(data_);
    const auto version = loadLittleEndian<std::uint32_t>(data_ + 4);
    if (version != 1 && version != 2) {
        throw weightError(MLModelError::Case::invalidWeights, name_, "unknown file version " + std::to_string(version));
    }
}

std::vector<std::int32_t> unpackBits(const std::uint8_t* data, std::size_t byteCount, std::int64_t count, int bits,
                                     bool isSigned) {
    std::vector<std::int32_t> out(static_cast<std::size_t>(count));
    std::uint64_t bit = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        std::uint32_t value = 0;
        for (int b = 0; b < bits; ++b, ++bit) {
            const std::size_t byte = static_cast<std::size_t>(bit / 8);
            if (byte >= byteCount) break;
            if ((data[byte] >> (bit % 8)) & 1u) value |= (1u << b);
        }
        std::int32_t v = static_cast<std::int32_t>(value);
        if (isSigned && (value & (1u << (bits - 1))) != 0) v -= (1 << bits);
        out[static_cast<std::size_t>(k)] = v;
    }
    return out;
}

Tensor WeightFile::readTensor(std::uint64_t recordOffset, DType type, const Shape& shape) const {
    const std::string where = "blob record at offset " + std::to_string(recordOffset);
    if (recordOffset < kBlobHeaderSize || recordOffset >= size_) {
        throw weightError(MLModelError::Case::weightOffsetOutOfRange, name_,
                          where + " lies outside a file of " + std::to_string(size_) + " bytes");
    }
    if (size_ - recordOffset < kBlobRecordSize) {
        throw weightError(MLModelError::Case::truncatedWeights, name_, where + " is cut off by the end of the file");
    }
    const std::uint8_t* record = data_ + recordOffset;
    const auto sentinel = loadLittleEndian<std::uint32_t>(record);
    if (sentinel != kBlobSentinel) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", sentinel);
        throw weightError(MLModelError::Case::invalidWeightSentinel, name_, where + " starts with " + text);
    }
    const auto rawType = loadLittleEndian<std::uint32_t>(record + 4);
    const auto byteSize = loadLittleEndian<std::uint64_t>(record + 8);
    const auto dataOffset = loadLittleEndian<std::uint64_t>(record + 16);
    bool known = false;
    const DType blobType = dtypeOfBlob(static_cast<BlobDataType>(rawType), known);
    if (!known) {
        throw weightError(MLModelError::Case::invalidWeights, name_, where + " has unknown data type " + std::to_string(rawType));
    }
    if (blobType != type) {
        throw weightError(MLModelError::Case::typeMismatch, name_,
                          where + " holds " + std::string(rawValue(blobType)) + " but " +
                              std::string(rawValue(type)) + " is declared");
    }
    if (dataOffset >= size_ || dataOffset < kBlobHeaderSize) {
        throw weightError(MLModelError::Case::weightOffsetOutOfRange, name_,
                          where + " points at data offset " + std::to_string(dataOffset) + " outside a file of " +
                              std::to_string(size_) + " bytes");
    }
    if (dataOffset % kBlobAlignment != 0) {
        throw weightError(MLModelError::Case::invalidWeights, name_, where + " has data that is not 64-byte aligned");
    }
    if (byteSize > size_ - dataOffset) {
        throw weightError(MLModelError::Case::truncatedWeights, name_,
                          where + " needs " + std::to_string(byteSize) + " bytes at offset " + std::to_string(dataOffset) +
                              " but the file has " + std::to_string(size_) + " bytes");
    }
    const std::int64_t count = elementCount(shape);
    if (count < 0) throw weightError(MLModelError::Case::shapeMismatch, name_, where + " is declared with an unknown shape");
    const auto bits = static_cast<std::uint64_t>(bitWidth(type));
    const std::uint64_t expected = (static_cast<std::uint64_t>(count) * bits + 7) / 8;
    if (byteSize != expected) {
        throw weightError(MLModelError::Case::shapeMismatch, name_,
                          where + " has " + std::to_string(byteSize) + " bytes but the shape " + shapeText(shape) +
                              " of " + std::string(rawValue(type)) + " needs " + std::to_string(expected));
    }
    const std::uint8_t* p = data_ + dataOffset;
    const auto n = static_cast<std::size_t>(count);
    switch (type) {
        case DType::fp16: {
            std::vector<float> values(n);
            for (std::size_t k = 0; k < n; ++k) values[k] = halfToFloat(loadLittleEndian<std::uint16_t>(p + 2 * k));
            return makeFloat(type, shape, std::move(values));
        }
        case DType::bf16: {
            std::vector<float> values(n);
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint32_t bitsValue = static_cast<std::uint32_t>(loadLittleEndian<std::uint16_t>(p + 2 * k)) << 16;
                std::memcpy(&values[k], &bitsValue, 4);
            }
            return makeFloat(type, shape, std::move(values));
        }
        case DType::fp32: {
            std::vector<float> values(n);
            if (n > 0) std::memcpy(values.data(), p, n * 4);
            return makeFloat(type, shape, std::move(values));
        }
        case DType::int8: case DType::uint8: case DType::int16: case DType::uint16: case DType::int32: case DType::uint32: {
            std::vector<std::int32_t> values(n);
            for (std::size_t k = 0; k < n; ++k) {
                switch (type) {
                    case DType::int8: values[k] = loadLittleEndian<std::int8_t>(p + k); break;
                    case DType::uint8: values[k] = p[k]; break;
                    case DType::int16: values[k] = loadLittleEndian<std::int16_t>(p + 2 * k); break;
                    case DType::uint16: values[k] = loadLittleEndian<std::uint16_t>(p + 2 * k); break;
                    default: values[k] = loadLittleEndian<std::int32_t>(p + 4 * k); break;
                }
            }
            return makeInt(type, shape, std::move(values));
        }
        default: {
            auto values = unpackBits(p, static_cast<std::size_t>(byteSize), count, bitWidth(type), type == DType::int4);
            return makeInt(type, shape, std::move(values));
        }
    }
}

}  // namespace platform::mil
