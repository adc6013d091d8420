#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/ContentHash.h"
#include "tests/support/TestSupport.h"

namespace {

// The digests `xxhsum -H2` prints for Pattern(size): each length crosses one of the hash's own
// boundaries (short input, 16, 128 and 240 bytes, stripes and blocks, and past the read buffer of
// HashOpenFile), where the vector code and the plain code take different paths.
struct KnownDigest {
    std::size_t size;
    const char* hex;
};
constexpr KnownDigest kKnown[] = {
    {0, "99aa06d3014798d86001c324468d497f"},       {1, "495b62073ef70ca44c5cca45d0f4811f"},
    {3, "46f66cb93538156515f7093b173d005c"},       {16, "650fe308c566747df853dd94614dfa07"},
    {17, "18217300b5132d5a78c349fe81b2f26c"},      {128, "b4f87b99d2db8a511e04fad9f0cacb4d"},
    {129, "6881633650cd8924c51bc887976aef63"},     {240, "de57aab31e77a2ff93e173833f75ab66"},
    {241, "92b991a7192f3f080b3b630948ce4a00"},     {1024, "4c17271c906df79223bc880ebf0d29c6"},
    {1048583, "80dbfe05a83d5592e5306223e2cb11e2"}, {3145733, "31f9e5c8b73aa85dd4180d0ee49c7b8e"},
};

std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + 7) & 255);
    return data;
}

// One block, a stream in uneven pieces and a file all give the digest xxhsum gives, whichever
// vector unit the processor lends the hash.
TEST(ContentHash, EveryWayOfHashingGivesTheDigestXxhsumPrints) {
    testsupport::TempDir dir;
    for (const KnownDigest& known : kKnown) {
        SCOPED_TRACE(known.size);
        const std::string data = Pattern(known.size);
        EXPECT_EQ(HashBytes(data).ToHex(), known.hex);

        CContentHasher hasher;
        hasher.Update("x", 1);
        hasher.Reset();
        for (std::size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 + 1)
            hasher.Update(data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(hasher.Final().ToHex(), known.hex);

        const std::string path = dir / "data";
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        ASSERT_EQ(::write(out, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::close(out);
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        CContentHash hash;
        std::uint64_t bytes = 0;
        EXPECT_EQ(HashOpenFile(in, hash, bytes), 0);
        ::close(in);
        EXPECT_EQ(bytes, known.size);
        EXPECT_EQ(hash.ToHex(), known.hex);
    }
}

}  // namespace
