#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "tests/ui/OffscreenApp.h"
#include "ui/NameText.h"
#include "ui/QtPrompts.h"

namespace {

// Runs `look` on the message box once it is up; `look` closes it.
void WhenBoxIsUp(std::function<void(QMessageBox&)> look) {
    QTimer::singleShot(0, [look = std::move(look)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        look(*box);
    });
}

TEST(QtPrompts, MessageBoxesShowExactlyWhatTheyAreGiven) {
    OffscreenApp();
    struct Case {
        CPromptMessage message;
        QString caption;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton pressed;  // NoButton: closed with Escape
        PromptAnswer answer;
    };
    const Case cases[] = {
        {OkMessage("Done \xff"), QCoreApplication::applicationName(), QMessageBox::Ok, QMessageBox::Ok,
         QMessageBox::NoIcon, QMessageBox::Ok, PromptAnswer::Ok},
        {OkMessage("Careful", PromptIcon::Warning), QCoreApplication::applicationName(), QMessageBox::Ok,
         QMessageBox::Ok, QMessageBox::Warning, QMessageBox::NoButton, PromptAnswer::Ok},
        {YesNoQuestion("Go on?", "Question"), QStringLiteral("Question"), QMessageBox::Yes | QMessageBox::No,
         QMessageBox::No, QMessageBox::NoIcon, QMessageBox::Yes, PromptAnswer::Yes},
        {YesNoQuestion("Go on?", "Question", PromptIcon::Question), QStringLiteral("Question"),
         QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Question, QMessageBox::No,
         PromptAnswer::No},
    };
    CQtPrompts prompts;
    for (const Case& c : cases) {
        WhenBoxIsUp([&](QMessageBox& box) {
            EXPECT_EQ(NameOfText(box.text()), c.message.text);
            EXPECT_EQ(box.windowTitle(), c.caption) << c.message.text;
            EXPECT_EQ(box.standardButtons(), c.buttons) << c.message.text;
            EXPECT_EQ(box.standardButton(box.defaultButton()), c.defaultButton) << c.message.text;
            EXPECT_EQ(box.icon(), c.icon) << c.message.text;
            if (c.pressed == QMessageBox::NoButton) {
                box.reject();
            } else {
                box.button(c.pressed)->click();
            }
        });
        EXPECT_EQ(prompts.ShowMessage(c.message), c.answer) << c.message.text;
    }
}

TEST(QtPrompts, TextThatIsNotUtf8IsShownByteForByte) {
    OffscreenApp();
    CQtPrompts prompts;
    WhenBoxIsUp([](QMessageBox& box) {
        EXPECT_EQ(box.text().toStdU16String(), u"/src/\xdcff\xdcfe");
        box.button(QMessageBox::Ok)->click();
    });
    prompts.ShowMessage(OkMessage("/src/\xff\xfe"));
}

}  // namespace
