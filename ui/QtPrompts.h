#pragma once

#include <QString>
#include <QUrl>
#include <string>

#include "engine/Prompts.h"

class QWidget;

// The bytes of a path that Qt's file dialogs hand back as text, names that are not UTF-8 included.
std::string NameOfShownPath(const QString& shown);
// The bytes of the path of a file: URL that a folder dialog hands back.
std::string NameOfFileUrl(const QUrl& url);
// What the desktop's "open" is given for a path (its bytes, as a file: URL) or for an address.
QUrl UrlOfName(const std::string& path);

// The prompts as the desktop shows them: message boxes, the folder dialog and the desktop's "open".
class CQtPrompts final : public IPrompts {
public:
    // Boxes and the folder dialog are modal over `parent` (none: over the application).
    explicit CQtPrompts(QWidget* parent = nullptr) : m_parent(parent) {}
    void SetParent(QWidget* parent) { m_parent = parent; }

    PromptAnswer ShowMessage(const CPromptMessage& message) override;
    void OpenWithDefaultProgram(const std::string& path) override;
    std::optional<std::string> BrowseForFolder(const std::string& title) override;
    std::optional<std::string> BrowseForFolderAt(const std::string& title,
                                                 const std::string& startFolder) override;

private:
    QWidget* m_parent;
};
