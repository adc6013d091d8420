/*
 * Runs the delete and keep actions of the restore window on a small backup folder with a matching
 * catalogue, and checks the box shown, the files on disk and the catalogue rows. SetUp writes both
 * sets and records them before each test, and Context() hands the same catalogue to the action
 * under test. Answers are scripted before the call, because the action asks its question while it
 * runs. The last argument of AskAndDeleteSet stands for taking the lock: it returns an empty text
 * to let the deletion go on, or the reason why it may not.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Manifest.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/logic/BackupSetActions.h"

namespace {

using testsupport::UiLogicFixture;

// Each stamp is both the run's name in the catalogue and the name of its folder under the backup
// folder, so the two must stay equal.
const std::string kOld = "2026-01-01 08-00-00";
const std::string kNew = "2026-01-02 08-00-00";

// Two sets of two copies; the newer shares one copy of the older through a hard link.
class BackupSetActions : public ::testing::Test {
protected:
    // Every file is 100 bytes, so the older set counts 2 copies and 200 bytes. Its a.doc lives on
    // in the newer set through the link, which leaves only the 100 bytes of b.doc in no other set.
    void SetUp() override {
        fx.WriteSupportIni({{"BackupFolder", backup}});
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(fx.context.CataloguePath());
        ASSERT_TRUE(catalogue);
        for (const std::string& stamp : {kOld, kNew}) {
            const std::string set = backup + "/" + stamp + "/";
            testsupport::MakeDirs(set + "DOC");
            testsupport::WriteFile(set + kManifestFileName, std::string(kManifestHeader) + "\n");
            ASSERT_TRUE(catalogue->RecordRun(stamp, ERunOrigin::Run));
            for (const char* name : {"a.doc", "b.doc"}) {
                // The older stamp comes first in the loop, so the file to link to already exists
                // here.
                if (stamp == kNew && std::string(name) == "a.doc")
                    ASSERT_EQ(
                        ::link((backup + "/" + kOld + "/DOC/a.doc").c_str(), (set + "DOC/a.doc").c_str()), 0);
                else
                    testsupport::WriteFile(set + "DOC/" + name, std::string(100, 'x'));
                ASSERT_TRUE(catalogue->InsertBackupRow(
                    {name, name, "DOC", "/src/" + std::string(name), set + "DOC/" + name, stamp, ""}));
            }
        }
    }
    CRestoreWindowContext Context() { return RestoreContextOf(fx.context); }
    // Looks at the set's folder on disk only, not at its catalogue rows.
    bool Deleted() { return !testsupport::Exists(backup + "/" + kOld); }

    UiLogicFixture fx;
    // Must stay below fx, since its initial value is built from fx.dir.
    std::string backup = fx.dir / "backup";
};

TEST_F(BackupSetActions, TheQuestionNamesCopiesAndBytesAndNoDoesNothing) {
    bool asked = false;
    fx.prompts.scripted.Answer(PromptAnswer::No);
    EXPECT_FALSE(AskAndDeleteSet(Context(), kOld, [&] {
        // Set only if the lock is asked for, which must not happen before the user has said Yes.
        asked = true;
        return std::string();
    }));
    const auto& events = fx.prompts.scripted.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(
        events[0].message.text,
        "Delete the backup set 2026-01-01 08-00-00 with its 2 copies (200 bytes; 100 bytes of them in no "
        "other set)? This cannot be undone.");
    EXPECT_EQ(events[0].message.buttons, PromptButtons::YesNo);
    EXPECT_EQ(events[0].message.defaultButton, PromptAnswer::No);
    EXPECT_FALSE(asked);
    EXPECT_FALSE(Deleted());
}

TEST_F(BackupSetActions, YesDeletesTheSetOnlyWithTheLock) {
    fx.prompts.scripted.Answer(PromptAnswer::Yes);
    // The user agrees but the lock is refused: its text is shown as the last box and the folder
    // stays.
    EXPECT_FALSE(AskAndDeleteSet(Context(), kOld, [] { return std::string("busy"); }));
    EXPECT_EQ(fx.prompts.scripted.Texts().back(), "busy");
    EXPECT_FALSE(Deleted());

    fx.prompts.scripted.Answer(PromptAnswer::Yes);
    EXPECT_TRUE(AskAndDeleteSet(Context(), kOld, [] { return std::string(); }));
    EXPECT_TRUE(Deleted());
    // The copy the newer set shares is still there.
    EXPECT_EQ(testsupport::ReadFile(backup + "/" + kNew + "/DOC/a.doc"), std::string(100, 'x'));
}

// A set whose rows name another backup folder is not deleted from this one: no question about
// "0 copies", and its rows stay.
TEST_F(BackupSetActions, ASetOfAnotherBackupFolderIsNotOffered) {
    const std::string elsewhere = "2026-01-03 08-00-00";
    {
        // The block closes this catalogue handle before the action below runs.
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(fx.context.CataloguePath());
        ASSERT_TRUE(catalogue);
        ASSERT_TRUE(catalogue->InsertBackupRow({"c.doc", "c.doc", "DOC", "/src/c.doc",
                                                "/media/other/" + elsewhere + "/DOC/c.doc", elsewhere, ""}));
    }
    // A Yes is waiting, so a question asked by mistake would show up as a YesNo box instead of
    // passing unnoticed.
    fx.prompts.scripted.Answer(PromptAnswer::Yes);
    EXPECT_FALSE(AskAndDeleteSet(Context(), elsewhere, [] { return std::string(); }));
    const auto& events = fx.prompts.scripted.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message.buttons, PromptButtons::Ok);
    EXPECT_NE(events[0].message.text.find("is not in the backup folder"), std::string::npos)
        << events[0].message.text;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(fx.context.CataloguePath());
    int rows = 0;
    ASSERT_TRUE(catalogue->ReadBackupPaths(elsewhere, [&](const std::string&) { ++rows; }));
    EXPECT_EQ(rows, 1);
}

TEST_F(BackupSetActions, KeepMarksTheSetForEver) {
    EXPECT_TRUE(KeepSetForEver(Context(), kOld));
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(fx.context.CataloguePath());
    std::vector<std::string> kept;
    // SetUp recorded both stamps with the origin Run, so a Kept entry can only come from the call
    // above, and the newer set must not appear.
    ASSERT_TRUE(catalogue->ReadRunStamps(ERunOrigin::Kept, [&](const std::string& s) { kept.push_back(s); }));
    EXPECT_EQ(kept, std::vector<std::string>{kOld});
}

}  // namespace
