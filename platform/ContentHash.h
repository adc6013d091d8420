#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The content hash of a backup copy: XXH3 with 128 bits, fast enough to run beside the copying
// and wide enough that two different files never share one in practice.
struct CContentHash {
    std::array<std::uint8_t, 16> bytes{};

    // 32 lower-case hex digits, the canonical (big-endian) order that xxhsum prints.
    std::string ToHex() const;
    // Reads 32 hex digits of either case; false for anything else.
    static bool FromHex(std::string_view text, CContentHash& out);
    bool operator==(const CContentHash& other) const = default;
};

// Hashes a stream of bytes piece by piece.
class CContentHasher {
public:
    CContentHasher();
    ~CContentHasher();
    CContentHasher(const CContentHasher&) = delete;
    CContentHasher& operator=(const CContentHasher&) = delete;

    void Reset();
    void Update(const void* data, std::size_t size);
    CContentHash Final() const;

private:
    struct CState;
    std::unique_ptr<CState> m_state;
};

// The hash of the whole file open on `fd`, read from its start with pread (the file offset is left
// alone). Returns 0 or the errno of the failed read; `bytes` holds how much was read.
int HashOpenFile(int fd, CContentHash& hash, std::uint64_t& bytes);

// The hash of one block of memory.
CContentHash HashBytes(std::string_view data);
