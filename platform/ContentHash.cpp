#include "platform/ContentHash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

// The library's own build, which picks the widest vector unit the processor has when first used
// (AVX-512, AVX2 or SSE2) for the long inputs where it matters; the header alone would build the
// hash for the baseline processor.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xxh_x86dispatch.h>
#endif

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

CContentHash FromXxh(XXH128_hash_t value) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, value);
    CContentHash hash;
    for (std::size_t i = 0; i < hash.bytes.size(); ++i) hash.bytes[i] = canonical.digest[i];
    return hash;
}

}  // namespace

std::string CContentHash::ToHex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

bool CContentHash::FromHex(std::string_view text, CContentHash& out) {
    if (text.size() != 32) return false;
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

struct CContentHasher::CState {
    XXH3_state_t state;
};

CContentHasher::CContentHasher() : m_state(std::make_unique<CState>()) {
    Reset();
}

CContentHasher::~CContentHasher() = default;

void CContentHasher::Reset() {
    XXH3_128bits_reset(&m_state->state);
}

void CContentHasher::Update(const void* data, std::size_t size) {
    if (size > 0) XXH3_128bits_update(&m_state->state, data, size);
}

CContentHash CContentHasher::Final() const {
    return FromXxh(XXH3_128bits_digest(&m_state->state));
}

CContentHash HashBytes(std::string_view data) {
    return FromXxh(XXH3_128bits(data.data(), data.size()));
}

int HashOpenFile(int fd, CContentHash& hash, std::uint64_t& bytes) {
    // Large reads: the copy is read once, at the disk's pace; the buffer is kept per thread.
    constexpr std::size_t kBufferSize = 1 << 20;
    static thread_local std::unique_ptr<char, decltype(&std::free)> buffer(nullptr, &std::free);
    if (!buffer) buffer.reset(static_cast<char*>(std::aligned_alloc(4096, kBufferSize)));
    if (!buffer) return ENOMEM;
    static thread_local CContentHasher hasher;
    hasher.Reset();
    bytes = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.get(), kBufferSize, static_cast<off_t>(bytes));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        hasher.Update(buffer.get(), static_cast<std::size_t>(n));
        // A file larger than one read is read ahead; a small one costs no call for it.
        if (bytes == 0 && static_cast<std::size_t>(n) == kBufferSize)
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        bytes += static_cast<std::uint64_t>(n);
    }
    hash = hasher.Final();
    return 0;
}
