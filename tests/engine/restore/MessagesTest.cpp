/*
 * Pins the wording and form of the messages that the restore, open and delete actions show. The
 * first test drives a table of actions through scripted prompts, which give out answers queued
 * beforehand and record each message as an event; the event a case names is then compared as a
 * whole. The second test calls the outcome text function directly, with no prompts or database, to
 * check its counts and where its list of names is cut.
 */
#include "engine/restore/RestoreTargets.h"
#include "tests/engine/restore/RestoreFixture.h"

namespace restoretest {
namespace {

using testsupport::ScriptedPrompts;
using testsupport::WriteFile;

// Every kind of message once, with its caption, buttons, default button and icon.
TEST_F(RestoreTest, EveryMessageKindExactly) {
    WriteFile(Path("plainfile"), "");
    // A regular file stands where a folder would have to be, so no database can be opened or
    // created at this path, even by root.
    const std::string broken = Path("plainfile/db.sqlite");
    const std::vector<CResultRow> missingCopy = {{0, {"1", "DOC", Path("t.doc"), Path("no copy"), ""}}};
    // No source folder and no run is known: the target is asked about first.
    const std::vector<CResultRow> unknownTarget = {
        {0, {"1", "DOC", Path("t.doc"), Path("backup/s/DOC/t.doc"), "s"}}};
    // The id is not a number. Answering No ends at the delete question; answering Yes goes on to
    // the database error.
    const std::vector<CResultRow> badId = {{0, {"one", "DOC", Path("t.doc"), Path("no copy"), ""}}};
    const CPromptMessage caution{kRestoreCautionText, "Caution", PromptButtons::YesNo, PromptAnswer::No,
                                 PromptIcon::None};
    // `event` is the zero-based index of the message to compare, and also the last one expected: 1
    // means one message, such as the caution, comes before it.
    const struct {
        const char* name;
        std::vector<PromptAnswer> answers;
        std::function<void(IPrompts&)> act;
        std::size_t event;
        CPromptMessage expected;
    } cases[] = {
        {"caution",
         {PromptAnswer::No},
         [&](IPrompts& p) { RestoreSelected(missingCopy, Db(), p); },
         0,
         caution},
        {"select types",
         {PromptAnswer::Yes},
         [&](IPrompts& p) { RestoreByDate("2008-06-02 09-37-18", {}, Db(), p); },
         1,
         OkMessage(kSelectTypesText)},
        {"restore complete",
         {PromptAnswer::Yes},
         [&](IPrompts& p) {
             // One type is ticked, unlike the empty choice in "select types", so the run gets past
             // that message to its outcome.
             RestoreByDate("2008-06-02 09-37-18", {{"W(*.doc)", true}}, Db(), p);
         },
         1,
         {kRestoreCompleteText, "", PromptButtons::Ok, PromptAnswer::Ok, PromptIcon::None}},
        {"not restored",
         {PromptAnswer::Yes},
         [&](IPrompts& p) { RestoreSelected(missingCopy, Db(), p); },
         1,
         {"1 of 1 files could not be restored:\n" + Path("t.doc"), "", PromptButtons::Ok, PromptAnswer::Ok,
          PromptIcon::Warning}},
        {"unknown targets",
         {PromptAnswer::Yes, PromptAnswer::No},
         [&](IPrompts& p) { RestoreSelected(unknownTarget, Db(), p); },
         1,
         {UnknownTargetsText({Path("t.doc")}, kFailedTargetsShown), kUnknownTargetsCaption,
          PromptButtons::YesNo, PromptAnswer::No, PromptIcon::Warning}},
        {"not opened",
         {},
         [&](IPrompts& p) { OpenSelected(unknownTarget, p); },
         0,
         OkMessage(std::string(kNotOpenedText) + "\n" + Path("backup/s/DOC/t.doc"), PromptIcon::Warning)},
        {"nothing selected, query first",
         {},
         [&](IPrompts& p) { OpenSelected({}, p); },
         0,
         OkMessage(kNoItemQueryFirstText)},
        {"delete question",
         {PromptAnswer::No},
         [&](IPrompts& p) { DeleteSelected(badId, Db(), p); },
         0,
         {kDeleteQuestionText, "Delete", PromptButtons::YesNo, PromptAnswer::No, PromptIcon::Question}},
        {"nothing selected",
         {PromptAnswer::Yes},
         [&](IPrompts& p) { DeleteSelected({}, Db(), p); },
         1,
         OkMessage(kNoItemSelectedText)},
        {"database error",
         {PromptAnswer::Yes},
         [&](IPrompts& p) { DeleteSelected(badId, Db(), p); },
         1,
         OkMessage(kDatabaseErrorText)},
        {"exception", {}, [&](IPrompts& p) { ReadRestoreChoices(broken, p); }, 0, OkMessage(kExceptionText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompts prompts;
        for (PromptAnswer a : c.answers) prompts.Answer(a);
        c.act(prompts);
        // An assertion, because the next line indexes the events. "unknown targets" has event 1,
        // so exactly two messages must come: the caution, answered Yes, and the target question,
        // answered No.
        ASSERT_EQ(prompts.Events().size(), c.event + 1);
        EXPECT_EQ(prompts.Events()[c.event].message, c.expected);
        // An answer left over would mean a question was never asked.
        EXPECT_EQ(prompts.UnusedAnswers(), 0u);
    }
}

TEST(RestoreOutcomeText, CountsAndNamesTheFirstFive) {
    // `failed` picks that many names from the front, so a case can't ask for more than seven.
    const std::vector<std::string> seven = {"/a", "/b", "/c", "/d", "/e", "/f", "/g"};
    const struct {
        std::size_t files;
        std::size_t failed;
        // The dots appear only when names are left out: 5 failures list all five without them, 7
        // list /a to /e and then "...".
        const char* expected;
    } cases[] = {
        {4, 0, "Restore complete"},
        {10, 3, "3 of 10 files could not be restored:\n/a\n/b\n/c"},
        {5, 5, "5 of 5 files could not be restored:\n/a\n/b\n/c\n/d\n/e"},
        {9, 7, "7 of 9 files could not be restored:\n/a\n/b\n/c\n/d\n/e\n..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RestoreOutcomeText(c.files, {seven.begin(), seven.begin() + static_cast<long>(c.failed)}),
                  c.expected);
}

}  // namespace
}  // namespace restoretest
