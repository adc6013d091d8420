/*
 * Checks CQtPrompts with real Qt message boxes and folder browsers, then the conversions between
 * file names, shown text and URLs. A box or browser blocks its caller until it closes, so a test
 * first queues a zero timer that examines the active modal widget and closes it, and only then
 * makes the call. In the other order the call would wait with nobody to answer. Values noted by
 * the queued code are held in the test's local variables and checked after the call returns.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "tests/support/TestSupport.h"
#include "tests/ui/OffscreenApp.h"
#include "ui/NameText.h"
#include "ui/QtPrompts.h"

namespace {

// Runs `look` on the message box once it is up; `look` closes it.
void WhenBoxIsUp(std::function<void(QMessageBox&)> look) {
    // `look` is moved into the lambda because the timer fires after this function has returned.
    // What `look` itself captures by reference must live until the box has closed.
    QTimer::singleShot(0, [look = std::move(look)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        look(*box);
    });
}

TEST(QtPrompts, MessageBoxesShowExactlyWhatTheyAreGiven) {
    OffscreenApp();
    // One message, how its box should look, and the answer expected for the button pressed.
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
        // Closed with Escape: Cancel, never one of the choices.
        {YesNoCancelQuestion("Which?", "Files exist"), QStringLiteral("Files exist"),
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::NoIcon,
         QMessageBox::NoButton, PromptAnswer::Cancel},
        {YesNoCancelQuestion("Which?", "Files exist"), QStringLiteral("Files exist"),
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::NoIcon,
         QMessageBox::No, PromptAnswer::No},
    };
    CQtPrompts prompts;
    for (const Case& c : cases) {
        WhenBoxIsUp([&](QMessageBox& box) {
            EXPECT_EQ(NameOfText(box.text()), c.message.text);
            EXPECT_EQ(box.windowTitle(), c.caption) << c.message.text;
            EXPECT_EQ(box.standardButtons(), c.buttons) << c.message.text;
            // In this table a yes/no question defaults to No and one with Cancel defaults to
            // Cancel, so Enter does not give Yes unless the message asks for that.
            EXPECT_EQ(box.standardButton(box.defaultButton()), c.defaultButton) << c.message.text;
            EXPECT_EQ(box.icon(), c.icon) << c.message.text;
            if (c.pressed == QMessageBox::NoButton) {
                // reject() is what Escape leads to. A box with only an OK button still answers Ok,
                // while a question with Cancel answers Cancel.
                box.reject();
            } else {
                box.button(c.pressed)->click();
            }
        });
        // Blocks until the queued check has closed the box, so the references it captured are
        // still valid when it runs.
        EXPECT_EQ(prompts.ShowMessage(c.message), c.answer) << c.message.text;
    }
}

TEST(QtPrompts, TextThatIsNotUtf8IsShownByteForByte) {
    OffscreenApp();
    CQtPrompts prompts;
    WhenBoxIsUp([](QMessageBox& box) {
        // Each byte that is not UTF-8 is shown as 0xDC00 plus the byte, so 0xFF becomes U+DCFF. A
        // replacement character would lose which byte it was.
        EXPECT_EQ(box.text().toStdU16String(), u"/src/\xdcff\xdcfe");
        box.button(QMessageBox::Ok)->click();
    });
    prompts.ShowMessage(OkMessage("/src/\xff\xfe"));
}

TEST(QtPrompts, TheFolderBrowserHandsBackTheChosenFolder) {
    OffscreenApp();
    testsupport::TempDir dir;
    // The last name has a space and a '#', which would start a fragment if the path were put into
    // a URL unescaped.
    for (const std::string name : {"plain", "it's", "caf\xc3\xa9 #1"}) {
        const std::string folder = dir / name;
        testsupport::MakeDirs(folder);
        QTimer::singleShot(0, [&] {
            auto* browser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(browser, nullptr);
            EXPECT_EQ(browser->fileMode(), QFileDialog::Directory);
            EXPECT_EQ(browser->windowTitle(), QStringLiteral("Browse"));
            // The browser is put in the parent folder and the child is then selected, so the
            // result must join both.
            browser->setDirectory(TextOfName(dir.path()));
            browser->selectFile(TextOfName(name));
            // accept() is protected in QFileDialog but public in QDialog. The cast only gets past
            // the access rule: the call is virtual and still runs the file dialog's own version.
            static_cast<QDialog*>(browser)->accept();
        });
        EXPECT_EQ(CQtPrompts().BrowseForFolder("Browse"), std::optional<std::string>(folder));
    }
    // Closing the browser without accepting must give nullopt, not the folder it happened to be
    // showing.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_EQ(CQtPrompts().BrowseForFolder("Browse"), std::nullopt);
}

TEST(QtPrompts, TheFolderBrowserOpensWhereItIsAsked) {
    OffscreenApp();
    testsupport::TempDir dir;
    const std::string start = dir / "start here";
    testsupport::MakeDirs(start);
    QString opened;
    QTimer::singleShot(0, [&] {
        auto* browser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(browser, nullptr);
        // Read before close(), because the browser is gone once the call below returns.
        opened = browser->directory().absolutePath();
        browser->close();
    });
    EXPECT_EQ(CQtPrompts().BrowseForFolderAt("Browse", start), std::nullopt);
    EXPECT_EQ(opened, TextOfName(start));
}

// A box without an owner stands on its own even where the prompts have a window to put it over.
TEST(QtPrompts, ABoxWithoutOwnerBelongsToNoWindow) {
    OffscreenApp();
    QWidget window;
    CQtPrompts prompts(&window);
    for (const bool withoutOwner : {false, true}) {
        CPromptMessage message = OkMessage("Failed");
        message.withoutOwner = withoutOwner;
        // Starts as the window, so a null owner in the second pass can only have been read from
        // the box.
        QWidget* owner = &window;
        WhenBoxIsUp([&](QMessageBox& box) {
            // Noted while the box is up and compared after the call, when the box can no longer be
            // asked.
            owner = box.parentWidget();
            box.button(QMessageBox::Ok)->click();
        });
        prompts.ShowMessage(message);
        EXPECT_EQ(owner, withoutOwner ? nullptr : &window) << withoutOwner;
    }
}

// Qt's own widgets decode a name that is not UTF-8 with U+FFFD in place of its odd bytes; the desktop's
// dialogs hand back URLs, which keep them. Either way the folder that exists is the one handed back.
TEST(QtPrompts, FolderNamesThatAreNotUtf8ComeBackByteForByte) {
    testsupport::TempDir dir;
    // Two bytes that can never occur in UTF-8, then a Latin-1 letter with a stray byte one level
    // further down, then a plain name that must pass unchanged.
    for (const std::string name : {"\xff\xfe-name", "caf\xe9/inner\x80", "plain/it's"}) {
        SCOPED_TRACE(name);
        const std::string folder = dir / name;
        // The folder must exist: once odd bytes have been replaced in a shown path, only a match
        // against the names on disk can recover them.
        testsupport::MakeDirs(folder);
        const QByteArray bytes = QByteArray::fromStdString(folder);
        // Percent-encoding carries the raw bytes, 0xFF as %FF, with '/' left alone so that the
        // path keeps its parts.
        EXPECT_EQ(NameOfFileUrl(QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"))), folder);
        EXPECT_EQ(NameOfShownPath(QFile::decodeName(bytes)), folder);
        // A URL made from text that has already lost the bytes, so it needs the same search on
        // disk as a shown path.
        EXPECT_EQ(NameOfFileUrl(QUrl::fromLocalFile(QFile::decodeName(bytes))), folder);
    }
}

TEST(QtPrompts, OpenIsGivenThePathsBytes) {
    const struct {
        std::string path;
        QByteArray url;
    } cases[] = {
        {"/tmp/a b.doc", "file:///tmp/a%20b.doc"},
        {"/tmp/\xff\xfe.doc", "file:///tmp/%FF%FE.doc"},
        {"/tmp/caf\xc3\xa9 #1?.doc", "file:///tmp/caf%C3%A9%20%231%3F.doc"},
        {"https://quillarc.org/donate", "https://quillarc.org/donate"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlOfName(c.path).toEncoded(), c.url) << c.path;
        if (c.path.front() == '/') {
            EXPECT_EQ(UrlOfName(c.path).isLocalFile(), true);
        }
    }
}

}  // namespace
