#include "ui/QtPrompts.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>
#include <memory>

#include "platform/FileOps.h"
#include "ui/NameText.h"

namespace {

// The one entry of `folder` that Qt shows as `shown`; empty when none or more than one does.
std::string EntryShownAs(const std::string& folder, const QString& shown) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "/" : folder.c_str()), closedir);
    if (!dir) return std::string();
    std::string found;
    while (const dirent* entry = readdir(dir.get())) {
        if (QFile::decodeName(entry->d_name) != shown) continue;
        if (!found.empty()) return std::string();
        found = entry->d_name;
    }
    return found;
}

}  // namespace

std::string NameOfShownPath(const QString& shown) {
    std::string path = NameOfText(shown);
    if (PathExists(path) || !shown.startsWith(QLatin1Char('/'))) return path;
    // Qt decodes file names as UTF-8 and turns every byte that is not into U+FFFD, so a folder whose
    // name is not UTF-8 comes back under a name that does not exist. Each such part of the path is
    // looked up among its folder's entries by the text Qt shows for them.
    std::string resolved;
    for (const QString& part : shown.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        std::string next = resolved + "/" + NameOfText(part);
        if (!PathExists(next)) {
            const std::string entry = EntryShownAs(resolved, part);
            if (entry.empty()) return path;
            next = resolved + "/" + entry;
        }
        resolved = std::move(next);
    }
    return resolved.empty() ? path : resolved;
}

std::string NameOfFileUrl(const QUrl& url) {
    if (!url.isLocalFile()) return NameOfText(url.toString());
    // The path's bytes as the URL carries them: a name that is not UTF-8 stays percent-encoded there.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    std::string path(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return PathExists(path) ? path : NameOfShownPath(url.toLocalFile());
}

QUrl UrlOfName(const std::string& path) {
    const QString text = TextOfName(path);
    if (text.contains(QStringLiteral("://"))) return QUrl(text);
    if (!text.startsWith(QLatin1Char('/'))) return QUrl::fromLocalFile(text);
    // A local path goes as its bytes, percent-encoded, so a name that is not UTF-8 reaches the program
    // that opens it unchanged.
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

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
            return QMessageBox::Cancel;
    }
    return QMessageBox::NoButton;
}

}  // namespace

PromptAnswer CQtPrompts::ShowMessage(const CPromptMessage& message) {
    const QString caption =
        message.caption.empty() ? QCoreApplication::applicationName() : TextOfName(message.caption);
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (message.buttons == PromptButtons::YesNo) buttons = QMessageBox::Yes | QMessageBox::No;
    if (message.buttons == PromptButtons::YesNoCancel)
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    // A box belongs to the topmost modal window, so the restore window's boxes stand over it.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner) owner = m_parent;
    if (message.withoutOwner) owner = nullptr;
    QMessageBox box(IconOf(message.icon), caption, TextOfName(message.text), buttons, owner);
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
    QDesktopServices::openUrl(UrlOfName(path));
}

std::optional<std::string> CQtPrompts::BrowseForFolder(const std::string& title) {
    return BrowseForFolderAt(title, std::string());
}

std::optional<std::string> CQtPrompts::BrowseForFolderAt(const std::string& title,
                                                         const std::string& startFolder) {
    // The desktop's own folder dialog hands back a URL, which keeps every byte of the name.
    const QUrl start = startFolder.empty() ? QUrl() : UrlOfName(startFolder);
    const QUrl folder = QFileDialog::getExistingDirectoryUrl(
        m_parent, TextOfName(title), start, QFileDialog::ShowDirsOnly, {QStringLiteral("file")});
    if (folder.isEmpty()) return std::nullopt;
    return NameOfFileUrl(folder);
}
