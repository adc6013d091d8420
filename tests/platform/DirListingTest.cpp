/*
 * Checks how a folder is read through CDirListing and how its entries are looked up with StatAt,
 * on real files in a temporary folder. ListAll drains a listing with Next into a map, so names and
 * kinds are compared whatever order the file system returns them in. StatAt takes the listing's
 * descriptor and a bare name, so those lookups run while the listing is still in scope.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/DirListing.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// A folder that cannot be opened gives an empty map, just as an empty folder does, so the test of
// unlistable folders asks the listing itself.
std::map<std::string, EntryKind> ListAll(const std::string& folder) {
    std::map<std::string, EntryKind> entries;
    CDirListing listing(folder);
    DirEntry entry;
    while (listing.Next(entry)) entries.emplace(entry.name, entry.kind);
    return entries;
}

TEST(DirListingTest, ListsEveryEntryWithItsKind) {
    TempDir dir;
    WriteFile(dir / "a.doc", "12345");
    MakeDirs(dir / "sub");
    ASSERT_EQ(symlink("a.doc", (dir / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string odd = "bad\xFFname.doc";
    WriteFile(dir / odd, "x");

    const auto entries = ListAll(dir.path());
    ASSERT_EQ(entries.size(), 5u);  // never "." or ".."
    for (const auto& [name, kind] : entries) {
        // Where the file system does not report a kind, the caller stats; anything else must be right.
        if (kind == EntryKind::Unknown) continue;
        // The link points at a regular file, yet its kind must be Symlink: a kind describes the
        // entry itself, not what it leads to.
        const EntryKind expected = name == "sub"    ? EntryKind::Directory
                                   : name == "link" ? EntryKind::Symlink
                                   : name == "fifo" ? EntryKind::Other
                                                    : EntryKind::File;
        EXPECT_EQ(kind, expected) << name;
    }
    EXPECT_EQ(entries.count(odd), 1u) << "a name that is not UTF-8 comes back byte for byte";
}

TEST(DirListingTest, FolderThatCannotBeListedGivesNothing) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    for (const std::string& folder : {dir / "missing", dir / "file", dir / "file/below", std::string()}) {
        CDirListing listing(folder);
        DirEntry entry;
        EXPECT_FALSE(listing.IsOpen()) << folder;
        EXPECT_FALSE(listing.Next(entry)) << folder;
        EXPECT_EQ(listing.Fd(), -1);
    }
    MakeDirs(dir / "empty");
    EXPECT_TRUE(ListAll(dir / "empty").empty());
}

TEST(DirListingTest, StatAtFollowsLinksAndReportsTimes) {
    TempDir dir;
    WriteFile(dir / "a.doc", "12345");
    // The checks below expect this value for the access time too, so SetMtime has to set both.
    SetMtime(dir / "a.doc", 1212392238);
    chmod((dir / "a.doc").c_str(), 0640);
    ASSERT_EQ(symlink("a.doc", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    MakeDirs(dir / "sub");
    const std::string odd = "\xFF";
    WriteFile(dir / odd, "xy");

    CDirListing listing(dir.path());
    ASSERT_TRUE(listing.IsOpen());
    // The link's own text, a.doc, is 5 bytes long like the file, so the size proves nothing; the
    // regular type, the mode and the times show that the link was followed.
    for (const char* name : {"a.doc", "link"}) {
        FileInfo info;
        ASSERT_TRUE(StatAt(listing.Fd(), name, info)) << name;
        EXPECT_TRUE(info.isRegular);
        EXPECT_FALSE(info.isDirectory);
        EXPECT_EQ(info.size, 5u);
        EXPECT_EQ(info.mode & 07777, 0640u);
        EXPECT_EQ(info.written, 1212392238);
        EXPECT_EQ(info.accessed, 1212392238);
        EXPECT_GT(info.created, 0);
    }
    FileInfo info;
    EXPECT_TRUE(StatAt(listing.Fd(), odd, info));
    EXPECT_EQ(info.size, 2u);
    ASSERT_TRUE(StatAt(listing.Fd(), "sub", info));
    EXPECT_TRUE(info.isDirectory);
    EXPECT_FALSE(StatAt(listing.Fd(), "dangling", info));
    EXPECT_FALSE(StatAt(listing.Fd(), "missing", info));

    ASSERT_TRUE(StatPath(dir / "link", info));
    EXPECT_TRUE(info.isRegular);
    // IsSymlink looks at the name itself, so it accepts the dangling link that StatAt has just
    // refused.
    EXPECT_TRUE(IsSymlink(dir / "link"));
    EXPECT_TRUE(IsSymlink(dir / "dangling"));
    EXPECT_FALSE(IsSymlink(dir / "a.doc"));
    EXPECT_FALSE(IsSymlink(dir / "missing"));
}

}  // namespace
