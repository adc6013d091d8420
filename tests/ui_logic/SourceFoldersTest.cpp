/*
 * Runs the commands that add and delete source folders and choose the backup folder, against a
 * catalogue and settings file made by the fixture. Folder choices are queued in the scripted
 * prompts before the command that asks for them, and message boxes and log lines collect in
 * f.record with a "box: " or "log: " prefix. The tests then compare the window's rows with what
 * the catalogue holds, since the two must stay in step. The last test sets environment variables
 * to check where the folder browser opens.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "engine/catalogue/Catalogue.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/logic/SourceFolders.h"

using testsupport::UiLogicFixture;

namespace {

// Opens the catalogue again rather than trusting the rows in memory, so it reports what was really
// stored. The result is sorted, so callers must compare it with a sorted list.
std::vector<std::string> Stored(const UiLogicFixture& f) {
    std::vector<std::string> folders;
    const auto catalogue = CCatalogue::Open(f.context.CataloguePath());
    // An EXPECT, because gtest's ASSERT macros need a function returning void. The test is marked
    // failed and the check below avoids using an empty handle.
    EXPECT_TRUE(catalogue);
    if (catalogue) catalogue->ReadSourceFolders([&](const std::string& s) { folders.push_back(s); });
    std::sort(folders.begin(), folders.end());
    return folders;
}

// Add, duplicate and delete over three rows, with names that must pass byte for byte.
TEST(SourceFoldersTest, AddDuplicateAndDeleteThreeRows) {
    // The apostrophe would end a quoted string if the name were pasted into one, and the bytes
    // \xff, \xfe and \xe9 are not valid UTF-8 here, so any conversion on the way would change the
    // second name.
    const std::vector<std::string> names = {"/home/o'brien/docs", std::string("/home/\xff\xfe-latin1-\xe9"),
                                            "/home/plain"};
    UiLogicFixture f;
    std::vector<std::string> rows;
    for (const std::string& name : names) {
        f.prompts.scripted.Browse(name);
        OnAddSourceFolder(f.context, rows);
    }
    EXPECT_TRUE(f.record.empty());
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> shown = rows;
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, sorted);  // byte for byte; the order is the catalogue's, reversed

    f.prompts.scripted.Browse(names[0]);
    OnAddSourceFolder(f.context, rows);
    // The duplicate is refused with a box, and neither the rows nor the catalogue gain an entry.
    EXPECT_EQ(f.record, std::vector<std::string>{std::string("box: ") + kFolderExistsText});
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(Stored(f), sorted);

    DeleteSourceFolders(f.context, rows, {});  // nothing selected
    EXPECT_EQ(rows.size(), 3u);
    // The indexes are out of order on purpose and all refer to the list as it was before the call.
    // Erasing one row at a time in this order would leave two rows by the time index 2 came up.
    DeleteSourceFolders(f.context, rows, {0, 2, 1});
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(Stored(f).empty());
    // Still just the duplicate's box: neither the empty selection nor the real deletion reports
    // anything.
    EXPECT_EQ(f.record.size(), 1u);
}

TEST(SourceFoldersTest, DeleteRemovesEveryTableRowOfTheFolder) {
    UiLogicFixture f;
    {
        const auto catalogue = CCatalogue::Open(f.context.CataloguePath());
        ASSERT_TRUE(catalogue);
        catalogue->InsertSourceFolder("/twice");
        catalogue->InsertSourceFolder("/twice");
        catalogue->InsertSourceFolder("/kept");
    }
    std::vector<std::string> rows = FillSourceFolderList(f.context);
    // Three table rows give two list rows, as a folder stored twice is shown once. Deleting its
    // one list row must therefore remove both table rows, or the folder would come back at the
    // next fill.
    ASSERT_EQ(rows.size(), 2u);
    // The position is looked up so that the test does not depend on the list's order.
    const int twice = rows[0] == "/twice" ? 0 : 1;
    DeleteSourceFolders(f.context, rows, {twice});
    EXPECT_EQ(rows, std::vector<std::string>{"/kept"});
    EXPECT_EQ(Stored(f), std::vector<std::string>{"/kept"});
    EXPECT_EQ(CCatalogue::Open(f.context.CataloguePath())->SourceFolderExists("/twice"), false);
}

// Covers both a closed browser (nullopt) and an empty path, which must count as a cancel too. The
// starting values make a stray change visible: "/shown" is not in any catalogue, so refilling the
// list would drop it, and "/old" would be overwritten by a store.
TEST(SourceFoldersTest, CancellingTheBrowserChangesNothing) {
    UiLogicFixture f;
    f.WriteSupportIni({{"BackupFolder", "/old"}});
    std::vector<std::string> rows = {"/shown"};
    for (const std::optional<std::string>& answer :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        f.prompts.scripted.Browse(answer);
        OnAddSourceFolder(f.context, rows);
        f.prompts.scripted.Browse(answer);
        EXPECT_EQ(OnSelectBackupFolder(f.context), std::nullopt);
    }
    EXPECT_EQ(rows, std::vector<std::string>{"/shown"});
    EXPECT_TRUE(f.record.empty());
    // The catalogue file must not even be created, so the answer has to be examined before the
    // catalogue is opened.
    EXPECT_FALSE(testsupport::Exists(f.context.CataloguePath()));
    EXPECT_EQ(f.IniValue("BackupFolder"), "/old");
    for (const auto& event : f.prompts.scripted.Events()) EXPECT_EQ(event.text, kBrowseTitle);
}

TEST(SourceFoldersTest, SelectedBackupFolderIsStored) {
    UiLogicFixture f;
    // \xc3 opens a two-byte UTF-8 sequence that \x28, a plain "(", cannot complete, so the path
    // must reach the settings file as raw bytes.
    const std::string folder = "/media/o'neil/\xc3\x28";
    f.prompts.scripted.Browse(folder);
    EXPECT_EQ(OnSelectBackupFolder(f.context), folder);
    EXPECT_EQ(f.IniValue("BackupFolder"), folder);
}

TEST(SourceFoldersTest, CatalogueThatCannotBeOpened) {
    UiLogicFixture f;
    testsupport::WriteFile(f.dir / "file", "x");
    // A regular file stands where a folder is needed, so nothing can be opened beneath it.
    f.context.workingFolder = f.dir / "file";
    std::vector<std::string> rows = {"/shown"};
    f.prompts.scripted.Browse("/new");
    OnAddSourceFolder(f.context, rows);
    EXPECT_EQ(f.record, (std::vector<std::string>{std::string("log: ") + kCannotAccessDbText,
                                                  std::string("log: ") + kSourceDatabaseErrorText}));
    // A failed add empties the list, even of the row it held before.
    EXPECT_TRUE(rows.empty());

    f.record.clear();
    rows = {"/a", "/b"};
    DeleteSourceFolders(f.context, rows, {1});
    // Deleting reports the failure in a box where adding wrote to the log, and it keeps both rows,
    // since nothing was deleted from the catalogue.
    EXPECT_EQ(f.record, std::vector<std::string>{std::string("box: ") + kSourceDatabaseErrorText});
    EXPECT_EQ(rows.size(), 2u);
}

}  // namespace

namespace {

// Sets an environment variable (nullptr: unsets it) for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // Copied into a string, because the pointer from getenv may become invalid once the
        // variable is set again.
        if (const char* old = std::getenv(name)) m_old = old;
        Set(value);
    }
    // An unset variable is unset again rather than left as an empty string, which a reader could
    // tell apart.
    ~ScopedEnv() { Set(m_old ? m_old->c_str() : nullptr); }
    // A copy would restore the old value a second time, possibly over a newer one.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const char* value) {
        if (value) {
            ::setenv(m_name, value, 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    // Not copied, so the name must outlive the object; the string literals used here do.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Both folder commands open the browser at the desktop when there is one, else at home; never in
// the program's working folder.
TEST(SourceFoldersTest, TheBrowserOpensAtTheDesktopOrHome) {
    struct Case {
        const char* name;
        std::vector<const char*> folders;  // made under home
        const char* desktopVariable;       // $XDG_DESKTOP_DIR under home; nullptr: unset
        const char* userDirsLine;          // in $XDG_CONFIG_HOME/user-dirs.dirs; nullptr: no file
        const char* expected;              // under home; "" is home itself
    };
    // The order of preference is the variable, then the user-dirs line, then ~/Desktop, then home.
    // A choice whose folder does not exist is passed over: with user-dirs naming "gone", the
    // browser opens at ~/Desktop.
    const Case cases[] = {
        {"no desktop", {}, nullptr, nullptr, ""},
        {"~/Desktop", {"Desktop"}, nullptr, nullptr, "/Desktop"},
        {"user-dirs",
         {"Desktop", "Schreibtisch"},
         nullptr,
         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"",
         "/Schreibtisch"},
        {"user-dirs names a missing folder",
         {"Desktop"},
         nullptr,
         "XDG_DESKTOP_DIR=\"$HOME/gone\"",
         "/Desktop"},
        {"variable", {"Desktop", "Mine"}, "/Mine", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"", "/Mine"},
        {"variable names a missing folder", {}, "/gone", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiLogicFixture f;
        const std::string home = f.dir / "home";
        testsupport::MakeDirs(home + "/.config");
        for (const char* folder : c.folders) testsupport::MakeDirs(home + "/" + folder);
        if (c.userDirsLine)
            testsupport::WriteFile(home + "/.config/user-dirs.dirs",
                                   std::string("# xdg\n") + c.userDirsLine + "\n");
        const std::string variable = c.desktopVariable ? home + c.desktopVariable : std::string();
        // All three variables are set or unset for each case, so the desktop of whoever runs the
        // tests has no influence. They are restored at the end of each round.
        ScopedEnv homeEnv("HOME", home.c_str());
        ScopedEnv configEnv("XDG_CONFIG_HOME", (home + "/.config").c_str());
        ScopedEnv desktopEnv("XDG_DESKTOP_DIR", c.desktopVariable ? variable.c_str() : nullptr);

        std::vector<std::string> rows;
        // No answer is queued, since the test needs just the two recorded browser events, one from
        // each command.
        OnAddSourceFolder(f.context, rows);
        OnSelectBackupFolder(f.context);
        const auto& events = f.prompts.scripted.Events();
        ASSERT_EQ(events.size(), 2u);
        for (const auto& event : events) {
            EXPECT_EQ(event.kind, testsupport::ScriptedPrompts::Event::Kind::Browse);
            EXPECT_EQ(event.text, kBrowseTitle);
            EXPECT_EQ(event.startFolder, home + c.expected);
        }
    }
}

}  // namespace
