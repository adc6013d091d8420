#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "tests/ui/OffscreenApp.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/CBackupDlg.h"
#include "ui/NameText.h"
#include "ui/QtPrompts.h"

namespace {

using testsupport::UiLogicFixture;

// One message box as it was shown.
struct ShownBox {
    std::string text;
    QString caption;
    bool owned = false;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers every message box that comes up with Enter, and notes each. Boxes that come after the
// answerer is gone are left alone.
class EnterOnEveryBox : public QObject {
public:
    EnterOnEveryBox() { Next(); }
    std::vector<ShownBox> shown;

private:
    void Next() {
        QTimer::singleShot(0, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            shown.push_back(ShownBox{NameOfText(box->text()), box->windowTitle(),
                                     box->parentWidget() != nullptr,
                                     box->standardButton(box->defaultButton())});
            Next();
            QTest::keyClick(box, Qt::Key_Return);
        });
    }
};

// The main window as the program builds it: real message boxes, owned by the window.
class MainWindowPrompts : public ::testing::Test {
protected:
    void SetUp() override {
        OffscreenApp();
        prompts.SetParent(&dialog);
        fx.context.prompts = &prompts;
    }

    UiLogicFixture fx;
    CBackupDlg dialog;
    CQtPrompts prompts;
};

// Enter on the question after a failed first-run install answers Yes: the offer ends for good.
TEST_F(MainWindowPrompts, EnterAnswersYesToTheFirstRunQuestion) {
    fx.context.installService = [] { return false; };
    EnterOnEveryBox answer;
    dialog.Start(fx.context);
    ASSERT_EQ(answer.shown.size(), 2u);
    EXPECT_EQ(answer.shown[0].text, kFirstRunText);
    EXPECT_EQ(answer.shown[1].text, kInstallFailedQuestion);
    EXPECT_EQ(answer.shown[1].caption, QString::fromLatin1(kInstallFailedCaption));
    EXPECT_EQ(answer.shown[1].defaultButton, QMessageBox::Yes);
    EXPECT_EQ(fx.IniValue("ServiceInstalled"), "1");
}

// A settings write that fails shows the store's own box: its text as caption, and no owner window.
TEST_F(MainWindowPrompts, RegCreateKeyErrorIsItsOwnCaptionAndHasNoOwner) {
    fx.WriteSupportIni({{"ServiceInstalled", "1"}});
    testsupport::WriteFile(fx.context.hiveRoot, "a file where the hive should be");
    EnterOnEveryBox answer;
    dialog.Start(fx.context);
    ASSERT_EQ(answer.shown.size(), 1u);
    EXPECT_EQ(answer.shown[0].text, kRegCreateKeyErrorText);
    EXPECT_EQ(answer.shown[0].caption, QString::fromLatin1(kRegCreateKeyErrorText));
    EXPECT_FALSE(answer.shown[0].owned);
}

}  // namespace
