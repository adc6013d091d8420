/*
 * Drives the restore window over a Postgres catalogue that two machines share. AddRowOf plays one
 * machine per call: it writes a copy to the disk and records the row and its run under that host.
 * The test calls itself ws-own in the settings, queries with the every-machine box off and then
 * on, and restores the row of ws-other. Scripted prompts are queued before each click, so they
 * must stand in the order in which the window asks.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/catalogue/CatalogueLocation.h"
#include "engine/restore/Restore.h"
#include "engine/restore/RestoreTargets.h"
#include "tests/support/PgTestServer.h"
#include "tests/ui/OffscreenApp.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/CRestoreDlg.h"
#include "ui/CResultModel.h"

namespace {

using testsupport::CPgTestDatabase;
using testsupport::CPgTestServer;

constexpr const char* kStamp = "2008-06-01 09-00-00";

// One row of `host` in the shared catalogue, with its copy on the disk and its run noted.
void AddRowOf(const CPgTestDatabase& db, const std::string& host, const std::string& filePath,
              const std::string& copy, const std::string& bytes) {
    // The part before the last slash is the folder, which must exist before the copy is written.
    testsupport::MakeDirs(copy.substr(0, copy.rfind('/')));
    testsupport::WriteFile(copy, bytes);
    const std::string name = filePath.substr(filePath.rfind('/') + 1);
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(db.Location(host));
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_NE(catalogue, nullptr);
    ASSERT_TRUE(catalogue->InsertBackupRow(CBackupRow{name, name, "DOC", filePath, copy, kStamp, kStamp}));
    ASSERT_TRUE(catalogue->RecordRun(kStamp, ERunOrigin::Run));
}

}  // namespace

// A catalogue of several machines: the window shows each row's machine, offers every machine's rows
// (what the database lets this role read), and restores a colleague's file to that file's own path,
// after asking about a target this machine never backed up.
TEST(RestoreEveryMachine, AColleaguesRowIsShownWithItsMachineAndRestoredToItsPathAfterTheQuestion) {
    OffscreenApp();
    CPgTestServer server = CPgTestServer::Private();
    ASSERT_EQ(server.Problem(), "");
    CPgTestDatabase db(server);
    ASSERT_EQ(db.Problem(), "");
    testsupport::UiLogicFixture fx;
    // HostName equals the host of the first row added below, which makes that row this machine's
    // own.
    fx.WriteSupportIni({{"ServiceSupport", "*.doc;"},
                        {"Support1", "Word(*.doc)"},
                        {"Catalogue", kPostgresPrefix + db.ConnInfo()},
                        {"HostName", "ws-own"}});
    AddRowOf(db, "ws-own", fx.dir / "own/a.doc", fx.dir / ("backup/" + std::string(kStamp) + "/DOC/a.doc"),
             "mine");
    // The setup never writes this path, so finding a file there later shows that a restore took
    // place.
    const std::string theirs = fx.dir / "colleague/b.doc";
    AddRowOf(db, "ws-other", theirs, fx.dir / ("backup/" + std::string(kStamp) + "/DOC/b.doc"), "theirs");

    CRestoreDlg dialog(RestoreContextOf(fx.context));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* every = dialog.findChild<QCheckBox*>(QStringLiteral("everyMachineCheck"));
    ASSERT_NE(every, nullptr);
    EXPECT_EQ(every->accessibleName(), QString::fromLatin1(kEveryMachineText));
    EXPECT_FALSE(every->isChecked());
    CResultModel& model = *dialog.ResultModel();
    ASSERT_EQ(model.columnCount(), static_cast<int>(kResultColumns) + 1);
    EXPECT_EQ(model.headerData(static_cast<int>(kColumnHost), Qt::Horizontal).toString(), "Host");

    auto* query = dialog.findChild<QPushButton*>(QStringLiteral("queryButton"));
    ASSERT_NE(query, nullptr);
    query->click();
    ASSERT_EQ(model.Rows().size(), 1u) << "by default this machine's rows only";
    EXPECT_EQ(model.Rows().Cell(0, kColumnHost), "ws-own");

    every->setChecked(true);
    query->click();
    ASSERT_EQ(model.Rows().size(), 2u);
    // Both rows carry the same stamp, so their order is not assumed: if row 0 is not ws-other, row
    // 1 is taken, and the next line checks that.
    std::size_t other = model.Rows().Cell(0, kColumnHost) == "ws-other" ? 0 : 1;
    ASSERT_EQ(model.Rows().Cell(other, kColumnHost), "ws-other");
    EXPECT_EQ(model.data(model.index(static_cast<int>(other), static_cast<int>(kColumnHost))).toString(),
              "ws-other");

    // Answered No to the question about the unknown target: nothing is written.
    dialog.ResultList()->selectionModel()->select(model.index(static_cast<int>(other), 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    auto* restore = dialog.findChild<QPushButton*>(QStringLiteral("restoreSelectedButton"));
    ASSERT_NE(restore, nullptr);
    // No has to come before Yes: once the file is restored, the check that it is absent could not
    // hold. The selection made above serves both rounds.
    for (const PromptAnswer answer : {PromptAnswer::No, PromptAnswer::Yes}) {
        fx.prompts.scripted.Answer(PromptAnswer::Yes);  // the caution
        fx.prompts.scripted.Answer(answer);             // the unknown target
        restore->click();
        // None left over means that both questions were asked in this round.
        EXPECT_EQ(fx.prompts.scripted.UnusedAnswers(), 0u);
        EXPECT_EQ(testsupport::Exists(theirs), answer == PromptAnswer::Yes);
    }
    // Texts holds the boxes of both rounds; rfind with position 0 tests for a prefix.
    bool asked = false;
    for (const std::string& text : fx.prompts.scripted.Texts())
        asked = asked || (text.rfind(kUnknownTargetsIntro, 0) == 0 && text.find(theirs) != std::string::npos);
    EXPECT_TRUE(asked) << "the colleague's path is named in the question";
    EXPECT_EQ(testsupport::ReadFile(theirs), "theirs");
}
