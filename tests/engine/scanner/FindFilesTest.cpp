/*
 * Runs FindFiles on real folder trees made for each test and checks which entries are recorded, in
 * what order and with what data. The fixture builds the tree below Root(), and Scan() turns a
 * finished scan into paths relative to it. Tests where listing order does not matter sort the
 * paths first; the order itself is checked against a second, independent walk of the same tree.
 * Stopping is tested with an array that raises the abort flag from its own AddSorted, so a scan
 * can be cut at an exact record.
 */
#include <dirent.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/scanner/FileRecord.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::MakeDirs;
using testsupport::TempDir;
using testsupport::WriteFile;

class FindFilesTest : public testing::Test {
protected:
    // The scanned folder, ending in "/".
    std::string Root() const { return m_tmp.path() + "/root/"; }
    // Parent folders are made first, so a test can name a deep path without calling Folder() for
    // each level.
    void File(const std::string& relative, const std::string& bytes = "x") {
        MakeDirs(std::filesystem::path(Root() + relative).parent_path().string());
        WriteFile(Root() + relative, bytes);
    }
    void Folder(const std::string& relative) { MakeDirs(Root() + relative); }
    // The target is stored as given and need not exist. A relative target is resolved from the
    // folder that holds the link, not from Root().
    void Link(const std::string& target, const std::string& relative) {
        std::filesystem::create_symlink(target, Root() + relative);
    }
    // The records' paths below Root(), in array order.
    std::vector<std::string> Relative(const CFileRecordArray& array) const {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < array.GetSize(); ++i) {
            const std::string& path = array[i].m_strPath;
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // substr below relies on it.
            EXPECT_EQ(path.rfind(Root(), 0), 0u) << path;
            paths.push_back(path.substr(Root().size()));
        }
        return paths;
    }
    std::vector<std::string> Scan(const std::string& pattern, bool bIncludeFolders = false,
                                  bool bRecurse = true, const std::string& exclude = {}) {
        CFileRecordArray array;
        // Sort mode 0 keeps the order of finding. The array is new, so the returned count of added
        // records must equal its size.
        const int count =
            array.FindFiles(Root(), pattern, bRecurse, 0, bIncludeFolders, nullptr, nullptr, exclude);
        EXPECT_EQ(count, static_cast<int>(array.GetSize()));
        return Relative(array);
    }

    TempDir m_tmp;
};

using Paths = std::vector<std::string>;

// "y.doc" is made before "b" and still comes last: a folder's own files wait until its subfolders
// have been walked to the bottom.
TEST_F(FindFilesTest, SubfoldersCompleteAndDepthFirstBeforeOwnFiles) {
    File("y.doc");
    File("b/x.doc");
    EXPECT_EQ(Scan("*.doc"), (Paths{"b/x.doc", "y.doc"}));

    File("b/c/z.doc");
    File("b/c/d/w.doc");
    EXPECT_EQ(Scan("*.doc"), (Paths{"b/c/d/w.doc", "b/c/z.doc", "b/x.doc", "y.doc"}));
}

// Recomputes the order with two listings per folder, the way the order is defined: first every real
// subfolder in listing order, walked completely, then the folder's own matching files in listing order.
void TwoPassOrder(const std::string& folder, const std::string& pattern, Paths& out) {
    // The listing is read whole and closed before the recursion, so a deep tree holds one
    // directory handle at a time. The folder must end in "/", since names are appended directly.
    // "." and ".." are skipped because following them would never end. The comparison needs the
    // tree to stay unchanged, so that both walks see the same listing order.
    std::vector<std::pair<std::string, unsigned char>> entries;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) entries.emplace_back(e->d_name, e->d_type);
        closedir(dir);
    }
    for (const auto& [name, type] : entries)
        if (type == DT_DIR && name != "." && name != "..") TwoPassOrder(folder + name + "/", pattern, out);
    for (const auto& [name, type] : entries)
        if (type == DT_REG && fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
            out.push_back(folder + name);
}

TEST_F(FindFilesTest, OrderEqualsTwoListingsPerFolderOnAWiderTree) {
    for (int top = 0; top < 4; ++top)
        for (int sub = 0; sub < 3; ++sub)
            for (int f = 0; f < 6; ++f) {
                const std::string base = "t" + std::to_string(top) + "/s" + std::to_string(sub) + "/";
                // Odd numbers get ".DOC", so three of the six files in each subfolder match, and
                // only if case is ignored.
                File(base + "f" + std::to_string(f) + (f % 2 ? ".DOC" : ".txt"));
                // Written again for each sub under the same name, so a top folder ends up with six
                // of these, not eighteen. The total is 4 * 3 * 3 + 4 * 6 + 1 = 61.
                File("t" + std::to_string(top) + "/own" + std::to_string(f) + ".doc");
            }
    File("top.doc");
    Paths expected;
    TwoPassOrder(Root(), "*.doc", expected);
    ASSERT_EQ(expected.size(), 4u * 3 * 3 + 4 * 6 + 1);
    CFileRecordArray array;
    EXPECT_EQ(array.FindFiles(Root(), "*.doc", true, 0, false, nullptr, nullptr),
              static_cast<int>(expected.size()));
    Paths found;
    for (std::size_t i = 0; i < array.GetSize(); ++i) found.push_back(array[i].m_strPath);
    EXPECT_EQ(found, expected);
}

TEST_F(FindFilesTest, FoldersAreWalkedAndRecordedOnlyWhenAsked) {
    File("old.doc/x.doc");
    File("y.doc");
    File("flat/z.doc");
    // A folder is never taken for a file, even when its name matches.
    EXPECT_EQ(Scan("*.doc").size(), 3u);
    EXPECT_EQ(Scan("*.doc")[2], "y.doc");

    CFileRecordArray array;
    array.FindFiles(Root(), "*.doc", true, 0, true, nullptr, nullptr);
    // Five records are three files and two folders. "flat" is among them although it does not
    // match "*.doc": the pattern picks files, not folders.
    const Paths paths = Relative(array);
    ASSERT_EQ(paths.size(), 5u);
    // Each folder's own record comes right before its contents; the folder's files come last.
    for (const char* folder : {"old.doc", "flat"}) {
        const auto it = std::find(paths.begin(), paths.end(), folder);
        ASSERT_NE(it, paths.end()) << folder;
        ASSERT_LT(it + 1, paths.end());
        EXPECT_EQ(std::filesystem::path(*(it + 1)).parent_path(), folder);
        EXPECT_TRUE(array[static_cast<std::size_t>(it - paths.begin())].IsFolder());
    }
    EXPECT_EQ(paths.back(), "y.doc");

    // Without recursion the folders are recorded but not entered.
    EXPECT_EQ(Scan("*.doc", true, false).size(), 3u);
    EXPECT_EQ(Scan("*.doc", false, false), (Paths{"y.doc"}));
}

// The pattern is matched against the name alone, ignoring case, so "*.TXT" also finds
// "sub/deep.txt". "*.*" is a special case: as a plain wildcard it would miss "README", which has
// no dot.
TEST_F(FindFilesTest, PatternMatching) {
    File("README");
    File("Report.DOC");
    File("notes.txt");
    File("a.b.c");
    File("sub/deep.txt");
    const struct {
        const char* pattern;
        Paths expected;  // sorted
    } cases[] = {
        {"*.*", {"README", "Report.DOC", "a.b.c", "notes.txt", "sub/deep.txt"}},  // names without a dot too
        {"*", {"README", "Report.DOC", "a.b.c", "notes.txt", "sub/deep.txt"}},
        {"*.doc", {"Report.DOC"}},
        {"*.TXT", {"notes.txt", "sub/deep.txt"}},
        {"?.b.*", {"a.b.c"}},
        {"readme", {"README"}},
        {"*.pdf", {}},
        {"", {}},  // nothing matches, yet the walk below goes on (next check)
    };
    for (const auto& c : cases) {
        Paths found = Scan(c.pattern);
        // Listing order depends on the file system, so the paths are sorted; the expected lists
        // are in byte order, capitals first.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.expected) << "pattern '" << c.pattern << "'";
    }
    EXPECT_EQ(Scan("", true), (Paths{"sub"}));
}

TEST_F(FindFilesTest, RecordHoldsTheEntry) {
    File("sub/big.doc", std::string(12345, 'z'));
    testsupport::SetMtime(Root() + "sub/big.doc", 4'102'444'800);  // 2100: past 2038
    CFileRecordArray array;
    // The folder may be given without its trailing "/".
    ASSERT_EQ(array.FindFiles(m_tmp.path() + "/root", "*.doc", true, 0, false, nullptr, nullptr), 1);
    EXPECT_EQ(array[0].m_strPath, Root() + "sub/big.doc");
    EXPECT_EQ(array[0].GetFileName(), "big.doc");
    EXPECT_EQ(array[0].m_nSize, 12345u);
    EXPECT_EQ(array[0].m_timeWritten, 4'102'444'800);
    EXPECT_TRUE(S_ISREG(array[0].m_dwAttributes));
}

// The pattern "*" with folders included would record anything found, so zero really means nothing
// was listed. The "empty" case also shows that the scanned folder gets no record of its own.
TEST_F(FindFilesTest, FoldersThatCannotBeListedGiveNothing) {
    File("plain.doc");
    Folder("empty");
    const std::string cases[] = {
        Root() + "missing/",
        Root() + "plain.doc/",      // a regular file where a folder is expected
        Root() + "plain.doc/sub/",  // a path through a regular file
        Root() + "empty/",         "",
    };
    for (const std::string& folder : cases) {
        CFileRecordArray array;
        EXPECT_EQ(array.FindFiles(folder, "*", true, 0, true, nullptr, nullptr), 0) << folder;
        EXPECT_EQ(array.GetSize(), 0u);
    }
}

// Both loops must end without being entered, and the dangling link must leave no record.
TEST_F(FindFilesTest, SymbolicLinks) {
    File("a/real.doc", "12345");
    Link("..", "a/up");               // a loop back to the root
    Link(Root() + "a", "a/self");     // a loop onto itself
    Link("real.doc", "a/alias.doc");  // a link to a file is a file
    Link("nowhere.doc", "a/dangling.doc");
    Link("a", "folderlink.doc");  // a link to a folder is neither walked nor recorded
    Paths found = Scan("*", true);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Paths{"a", "a/alias.doc", "a/real.doc"}));

    CFileRecordArray array;
    array.FindFiles(Root() + "a/", "alias.doc", true, 0, false, nullptr, nullptr);
    ASSERT_EQ(array.GetSize(), 1u);
    // The size is that of the target, "12345". The link's own size would be 8, the length of
    // "real.doc".
    EXPECT_EQ(array[0].m_nSize, 5u);
    EXPECT_TRUE(S_ISREG(array[0].m_dwAttributes));
}

TEST_F(FindFilesTest, ExcludedFolderIsLeftOut) {
    File("keep/a.doc");
    File("backup/2024-01-01 10-00-00/DOC/a.doc");
    File("backupx/b.doc");  // a name that only starts like the excluded one
    File("c.doc");
    // The excluded folder may be given with or without its final "/". Its own record is missing
    // too, not just its contents, while "backupx" stays because whole names are compared.
    for (const std::string& exclude : {Root() + "backup", Root() + "backup/"}) {
        Paths found = Scan("*", true, true, exclude);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (Paths{"backupx", "backupx/b.doc", "c.doc", "keep", "keep/a.doc"})) << exclude;
    }
    // Excluding the scanned folder itself leaves nothing, even though one spelling ends in "/" and
    // the other does not. An excluded path that is not in the tree takes nothing away, so all four
    // files are found.
    EXPECT_EQ(Scan("*.doc", false, true, m_tmp.path() + "/root").size(), 0u);
    EXPECT_EQ(Scan("*.doc", false, true, Root() + "elsewhere").size(), 4u);
}

TEST_F(FindFilesTest, NameThatIsNotUtf8KeepsItsBytes) {
    const std::string name = "caf\xE9 \xFF.doc";
    File("sub/" + name, "abc");
    EXPECT_EQ(Scan("*.doc"), (Paths{"sub/" + name}));
    // Each "?" stands for one byte that is not valid UTF-8, E9 and then FF.
    EXPECT_EQ(Scan("caf? ?.DOC"), (Paths{"sub/" + name}));
}

TEST_F(FindFilesTest, CounterCountsEveryRecord) {
    File("a/1.doc");
    File("a/2.doc");
    File("b/3.txt");
    File("4.doc");
    // Starting at 7 shows that a scan adds to the counter and does not reset it: 7 + 5 = 12, then
    // 12 + 3 = 15. The array is not cleared between scans either, so it ends with 5 + 3 = 8
    // records, while each call returns only what it added.
    std::atomic<std::int32_t> counter{7};
    CFileRecordArray array;
    EXPECT_EQ(array.FindFiles(Root(), "*.doc", true, 0, true, nullptr, &counter), 5);  // 3 files, 2 folders
    EXPECT_EQ(counter.load(), 12);
    EXPECT_EQ(array.FindFiles(Root(), "*.doc", true, 0, false, nullptr, &counter), 3);
    EXPECT_EQ(counter.load(), 15);
    EXPECT_EQ(array.GetSize(), 8u);
}

// Raises the abort flag from inside the scan once it has added `limit` records.
class CAbortingArray : public CFileRecordArray {
public:
    CAbortingArray(std::atomic<int>& flag, std::size_t limit) : m_flag(flag), m_limit(limit) {}
    // This works because FindFiles adds its records through the virtual AddSorted. The base call
    // comes first, so the record that reaches the limit is kept and the flag stops what would
    // follow.
    std::size_t AddSorted(const CFileRecord& record, int nSortMode) override {
        const std::size_t index = CFileRecordArray::AddSorted(record, nSortMode);
        if (GetSize() >= m_limit) m_flag = 1;
        return index;
    }

private:
    std::atomic<int>& m_flag;
    std::size_t m_limit;
};

TEST_F(FindFilesTest, AbortFlagStopsAfterTheEntryInHand) {
    for (const char* path : {"a/a1.doc", "a/a2.doc", "a/sub/s1.doc", "b/b1.doc", "r1.doc", "r2.doc"})
        File(path);
    for (const bool includeFolders : {false, true}) {
        CFileRecordArray full;
        const int total = full.FindFiles(Root(), "*.doc", true, 0, includeFolders, nullptr, nullptr);
        // The tree gives 6 records without folders and 9 with them, and each possible stopping
        // point is tried. At limit == total the flag goes up on the last record and must change
        // nothing.
        for (int limit = 0; limit <= total; ++limit) {
            std::atomic<int> flag{limit == 0 ? 1 : 0};  // 0: raised before the scan starts
            std::atomic<std::int32_t> counter{0};
            CAbortingArray array(flag, static_cast<std::size_t>(limit));
            // The returned count, the counter and the array size must agree after a stop too, so a
            // record is never added without being counted.
            const int count = array.FindFiles(Root(), "*.doc", true, 0, includeFolders, &flag, &counter);
            SCOPED_TRACE(testing::Message() << "limit " << limit << " folders " << includeFolders);
            EXPECT_EQ(count, limit);
            EXPECT_EQ(counter.load(), limit);
            ASSERT_EQ(array.GetSize(), static_cast<std::size_t>(limit));
            // What was found before the stop is the start of the full scan.
            for (std::size_t i = 0; i < array.GetSize(); ++i)
                EXPECT_EQ(array[i].m_strPath, full[i].m_strPath);
        }
    }
}

// Sorting covers the whole scan, not each folder: by size, "b/B.doc" with 4 bytes comes before
// both files of the root. By path, "C.doc" comes last because case is ignored; in byte order it
// would come first.
TEST_F(FindFilesTest, SortModeOrdersTheScan) {
    File("b/B.doc", "1234");
    File("a.doc", "12");
    File("C.doc", "123");
    CFileRecordArray bySize;
    bySize.FindFiles(Root(), "*.doc", true, 3, false, nullptr, nullptr);
    EXPECT_EQ(Relative(bySize), (Paths{"b/B.doc", "C.doc", "a.doc"}));
    CFileRecordArray byPath;
    byPath.FindFiles(Root(), "*.doc", true, 4, false, nullptr, nullptr);
    EXPECT_EQ(Relative(byPath), (Paths{"a.doc", "b/B.doc", "C.doc"}));
}

}  // namespace
