#pragma once

#include "engine/Prompts.h"

class QWidget;

// The prompts as the desktop shows them: message boxes, the folder dialog and the desktop's "open".
class CQtPrompts final : public IPrompts {
public:
    // Boxes and the folder dialog are modal over `parent` (none: over the application).
    explicit CQtPrompts(QWidget* parent = nullptr) : m_parent(parent) {}
    void SetParent(QWidget* parent) { m_parent = parent; }

    PromptAnswer ShowMessage(const CPromptMessage& message) override;
    void OpenWithDefaultProgram(const std::string& path) override;
    std::optional<std::string> BrowseForFolder(const std::string& title) override;

private:
    QWidget* m_parent;
};
