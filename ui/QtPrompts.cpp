#include "ui/QtPrompts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "ui/NameText.h"

namespace {

QMessageBox::Icon IconOf(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Question:
            return QMessageBox::Question;
        case PromptIcon::Information:
            return QMessageBox::Information;
        case PromptIcon::Warning:
            return QMessageBox::Warning;
        case PromptIcon::Critical:
            return QMessageBox::Critical;
        case PromptIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton ButtonOf(PromptAnswer answer) {
    switch (answer) {
        case PromptAnswer::Yes:
            return QMessageBox::Yes;
        case PromptAnswer::No:
            return QMessageBox::No;
        case PromptAnswer::Ok:
            return QMessageBox::Ok;
        case PromptAnswer::Cancel:
            break;
    }
    return QMessageBox::NoButton;
}

}  // namespace

PromptAnswer CQtPrompts::ShowMessage(const CPromptMessage& message) {
    const QString caption =
        message.caption.empty() ? QCoreApplication::applicationName() : TextOfName(message.caption);
    const QMessageBox::StandardButtons buttons = message.buttons == PromptButtons::YesNo
                                                     ? (QMessageBox::Yes | QMessageBox::No)
                                                     : QMessageBox::StandardButtons(QMessageBox::Ok);
    // A box belongs to the topmost modal window, so the restore window's boxes stand over it.
    QWidget* owner = QApplication::activeModalWidget();
    QMessageBox box(IconOf(message.icon), caption, TextOfName(message.text), buttons,
                    owner ? owner : m_parent);
    box.setObjectName(QStringLiteral("promptBox"));
    box.setTextFormat(Qt::PlainText);
    const QMessageBox::StandardButton wanted = ButtonOf(message.defaultButton);
    if (buttons.testFlag(wanted)) box.setDefaultButton(wanted);
    switch (box.exec()) {
        case QMessageBox::Ok:
            return PromptAnswer::Ok;
        case QMessageBox::Yes:
            return PromptAnswer::Yes;
        case QMessageBox::No:
            return PromptAnswer::No;
        default:
            return message.buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
    }
}

void CQtPrompts::OpenWithDefaultProgram(const std::string& path) {
    const QString text = TextOfName(path);
    const QUrl url = text.contains(QStringLiteral("://")) ? QUrl(text) : QUrl::fromLocalFile(text);
    QDesktopServices::openUrl(url);
}

std::optional<std::string> CQtPrompts::BrowseForFolder(const std::string& title) {
    const QString folder =
        QFileDialog::getExistingDirectory(m_parent, TextOfName(title), QString(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return std::nullopt;
    return NameOfText(folder);
}
