// The restore window's restores into a chosen folder: the folder asked for, the question about
// files already there saying how many, each answer doing what it says, and the closing box.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/restore/RestoreToItems.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestSupport.h"
#include "ui/logic/RestoreToFolderFlow.h"

using namespace testsupport;

namespace {

// Names the run in the catalogue and its folder under backup/.
constexpr const char* kStamp = "2026-12-01 10-00-00";

// Holds one run with two copies whose originals lay in tmp/Documents. That folder is recorded as a
// source folder, and the restored files land in Documents below the chosen folder.
class RestoreToFolderTest : public ::testing::Test {
protected:
    // Checks here use EXPECT, because the fatal ASSERT macros return from the function and do not
    // compile in a constructor.
    RestoreToFolderTest() {
        context.appFolder = tmp / "app/";
        context.cataloguePath = tmp / "db.sqlite";
        context.prompts = &prompts;
        MakeDirs(context.appFolder);
        MakeDirs(tmp / "to/Documents");
        WriteFile(context.appFolder + "Support.ini", "[Support]\nBackupFolder=" + (tmp / "backup") + "\n");
        auto catalogue = CCatalogue::Open(context.cataloguePath);
        EXPECT_TRUE(catalogue && catalogue->InsertSourceFolder(tmp / "Documents"));
        for (const std::string name : {"a.doc", "b.doc"}) {
            const std::string copy = tmp / (std::string("backup/") + kStamp + "/DOC/" + name);
            MakeDirs(tmp / (std::string("backup/") + kStamp + "/DOC"));
            // The text names the file, so a restored copy can be told from the "mine" a test puts
            // in its place.
            WriteFile(copy, "backed up " + name);
            EXPECT_TRUE(catalogue->InsertBackupRow(
                {name, name, "DOC", tmp / ("Documents/" + name), copy, kStamp, "2026-11-30 09-00-00"}));
        }
    }
    // Builds the items from the catalogue afresh on each call, with the Word type ticked.
    std::vector<CRestoreToItem> Items() {
        std::vector<CRestoreToItem> items;
        EXPECT_TRUE(RunItemsForFolder(kStamp, {{"Word (*.doc)", true}}, context, items));
        return items;
    }
    // Runs the work at once, keeping the last progress it reported.
    RestoreRunner Runner() {
        // The runner captures the fixture, so it must not outlive the test; runs stays 0 when the
        // flow gives up before any work.
        return [this](const auto& work) {
            ++runs;
            work([this](std::uint64_t done, std::uint64_t total) { progress = {done, total}; }, nullptr);
        };
    }

    TempDir tmp;
    ScriptedPrompts prompts;
    CRestoreWindowContext context;
    int runs = 0;
    std::pair<std::uint64_t, std::uint64_t> progress{0, 0};
};

// Only a.doc is in the way, so the question speaks of 1 file. Cancel restores nothing, No keeps
// a.doc but still restores b.doc, and Yes overwrites a.doc as well.
TEST_F(RestoreToFolderTest, ExistingFilesAreAskedAboutWithTheirNumber) {
    const struct {
        PromptAnswer answer;
        const char* a;
        bool b;
        bool closingBox;
    } cases[] = {
        {PromptAnswer::Cancel, "mine", false, false},
        {PromptAnswer::No, "mine", true, true},
        {PromptAnswer::Yes, "backed up a.doc", true, true},
    };
    for (const auto& c : cases) {
        // Puts back the starting state, since the case before may have overwritten a.doc and
        // created b.doc.
        WriteFile(tmp / "to/Documents/a.doc", "mine");
        ::unlink((tmp / "to/Documents/b.doc").c_str());
        // Assigning into the same object clears the old texts and answers while context.prompts
        // goes on pointing at it.
        prompts = ScriptedPrompts();
        prompts.Browse(tmp / "to");
        prompts.Answer(c.answer);
        RestoreItemsToFolder(Items(), context, Runner());
        EXPECT_EQ(ReadFile(tmp / "to/Documents/a.doc"), c.a);
        EXPECT_EQ(Exists(tmp / "to/Documents/b.doc"), c.b);
        const std::vector<std::string> texts = prompts.Texts();
        // Cancel leaves just the question; the other answers add the closing box.
        ASSERT_EQ(texts.size(), c.closingBox ? 2u : 1u);
        EXPECT_EQ(texts[0], ExistingFilesText(1, tmp / "to"));
        EXPECT_NE(texts[0].find("1 file exists in " + (tmp / "to")), std::string::npos);
    }
}

TEST_F(RestoreToFolderTest, WithoutFilesInTheWayItRestoresAtOnceAndReportsProgress) {
    prompts.Browse(tmp / "to");
    const CRestoreToReport report = RestoreItemsToFolder(Items(), context, Runner());
    EXPECT_EQ(report.restored, 2u);
    EXPECT_EQ(runs, 1);
    // Both files are done out of a total of two in the last report.
    EXPECT_EQ(progress, (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
    EXPECT_EQ(prompts.Texts(), (std::vector<std::string>{"Restored 2 of 2 files into " + (tmp / "to")}));
}

TEST_F(RestoreToFolderTest, NoFolderOrNothingChosenRestoresNothing) {
    // A folder dialog closed without a choice: the runner is never called.
    prompts.Browse(std::nullopt);
    RestoreItemsToFolder(Items(), context, Runner());
    EXPECT_EQ(runs, 0);
    std::vector<CRestoreToItem> items;
    EXPECT_FALSE(RunItemsForFolder(kStamp, {{"Word (*.doc)", false}}, context, items));
    EXPECT_FALSE(SelectedItemsForFolder({}, context, items));
    // Two texts for the two refused selections, so the cancelled folder dialog added no box of its
    // own.
    EXPECT_EQ(prompts.Texts(), (std::vector<std::string>{kSelectTypesText, kNoItemQueryFirstText}));
    EXPECT_FALSE(Exists(tmp / "to/Documents/a.doc"));
}

}  // namespace
