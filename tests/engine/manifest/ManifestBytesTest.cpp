// The bytes of a copy's line as docs/manifest.md gives them, for each version and each set of
// optional fields: other programs read these lines, so the writer must never drift from them.
#include <gtest/gtest.h>

#include <string>

#include "engine/manifest/Manifest.h"

namespace {

constexpr const char* kStamp = "2008-06-02 07-37-18";

// Builds the one entry whose text the expected head spells out field by field, so a change here
// must be made there too. The backup name is the file name with "1" added, so swapping the two
// fields would show.
CManifestEntry Entry() {
    // A space, a multibyte letter, "%" and a tab: the first stands for itself, the rest are escaped.
    const std::string name = "it's \xC3\xBC%\t.doc";
    CManifestEntry entry;
    entry.row = CBackupRow{name,   name + "1",           "DOC", "/src/" + name, "DOC/" + name + "1",
                           kStamp, "2008-05-30 17-02-44"};
    entry.size = 5;
    // Sixteen bytes at steps of 17 give 00, 11, 22 up to ff, since 15 * 17 = 255. Each byte
    // differs from the others, so a lost or reordered one changes the text.
    for (std::size_t i = 0; i < entry.hash.bytes.size(); ++i)
        entry.hash.bytes[i] = static_cast<std::uint8_t>(i * 17);
    return entry;
}

TEST(ManifestBytesTest, ALineIsWrittenByteForByteAsDocumented) {
    const std::string head =
        "F\tit's %C3%BC%25%09.doc\tit's %C3%BC%25%09.doc1\tDOC\t/src/it's %C3%BC%25%09.doc\t"
        "DOC/it's %C3%BC%25%09.doc1\t2008-06-02 07-37-18\t2008-05-30 17-02-44\t5\t"
        "00112233445566778899aabbccddeeff";
    // On the line the order is mode in octal, owner, group, time, while the struct has the time
    // second. The group 4294967294 would turn negative if it were written as a signed 32-bit
    // number.
    const std::string metadata = "\t100600\t1234\t4294967294\t-1500000001";
    // Without an owner both owner and group are "-", not the zeros held in the struct.
    const std::string noOwner = "\t100600\t-\t-\t0";
    const std::string identity =
        "\t2049\t1234567890123\t-1500000001\t1212392238123456789\t100644\t18446744073709551615";
    const struct {
        int version;
        bool metadata;
        bool owner;
        bool identity;
        std::string tail;
    } cases[] = {
        {3, true, true, true, metadata + identity},
        {3, true, false, false, noOwner},
        {3, false, false, true, identity},
        {3, false, false, false, ""},
        {2, true, true, true, identity},  // version 2 knows no metadata
        {2, false, false, false, ""},
        {1, true, true, true, ""},  // version 1 neither
    };
    for (const auto& c : cases) {
        CManifestEntry entry = Entry();
        entry.hasMetadata = c.metadata;
        entry.metadata = c.owner ? CSourceMetadata{0100600, -1500000001, true, 1234, 4294967294u}
                                 : CSourceMetadata{0100600, 0, false, 0, 0};
        entry.hasIdentity = c.identity;
        entry.identity = {2049, 1234567890123ull, -1500000001, 1212392238123456789, 0100644, UINT64_MAX};
        // The version decides before the flags do: the same full entry gives metadata and identity
        // in version 3, identity alone in version 2 and neither in version 1.
        EXPECT_EQ(FormatManifestEntry(entry, c.version), head + c.tail + "\n") << c.version << c.tail;
    }
    EXPECT_EQ(FormatManifestEnd(0), "E\t0\n");
    EXPECT_EQ(FormatManifestEnd(18446744073709551615ull), "E\t18446744073709551615\n");
}

TEST(ManifestBytesTest, EveryByteOutsidePrintableAsciiAndThePercentSignIsEscaped) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string escaped = EscapeManifestField(all);
    std::string expected;
    for (int b = 0; b < 256; ++b) {
        if (b >= 0x20 && b < 0x7F && b != '%') {
            expected += static_cast<char>(b);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            expected += '%';
            // The high half comes first, in upper case: "%" is 0x25 and becomes "%25". The hash on
            // a line uses lower case.
            expected += kHex[b >> 4];
            expected += kHex[b & 15];
        }
    }
    EXPECT_EQ(escaped, expected);
    std::string back;
    ASSERT_TRUE(UnescapeManifestField(escaped, back));
    EXPECT_EQ(back, all);
}

}  // namespace
