#pragma once

#include <optional>
#include <string>
#include <utility>

// What the user can be shown and asked. The GUI implements it with message boxes, the folder dialog
// and the desktop's "open"; tests script the answers and record every prompt in order.

enum class PromptButtons {
    Ok,
    YesNo,
    YesNoCancel,  // Escape and the close box give Cancel
};

enum class PromptAnswer {
    Ok,
    Yes,
    No,
    Cancel,  // the box was closed without choosing (Esc, close box)
};

enum class PromptIcon {
    None,
    Question,
    Information,
    Warning,
    Critical,
};

// One modal message box, shown exactly as given.
struct CPromptMessage {
    std::string text;
    std::string caption;  // empty: the application's name
    PromptButtons buttons = PromptButtons::Ok;
    PromptAnswer defaultButton = PromptAnswer::Ok;
    PromptIcon icon = PromptIcon::None;
    // True for a box that belongs to no window, as the settings store's own error box does.
    bool withoutOwner = false;

    friend bool operator==(const CPromptMessage&, const CPromptMessage&) = default;
};

// An OK-only box with the application's name as caption: the plain message of most operations.
inline CPromptMessage OkMessage(std::string text, PromptIcon icon = PromptIcon::None) {
    return CPromptMessage{std::move(text), {}, PromptButtons::Ok, PromptAnswer::Ok, icon};
}

// A Yes/No question with No as the default button.
inline CPromptMessage YesNoQuestion(std::string text, std::string caption,
                                    PromptIcon icon = PromptIcon::None) {
    return CPromptMessage{std::move(text), std::move(caption), PromptButtons::YesNo, PromptAnswer::No, icon};
}

// A Yes/No/Cancel question with Cancel as the default button: for a choice where closing the box
// must do nothing at all.
inline CPromptMessage YesNoCancelQuestion(std::string text, std::string caption,
                                          PromptIcon icon = PromptIcon::None) {
    return CPromptMessage{std::move(text), std::move(caption), PromptButtons::YesNoCancel,
                          PromptAnswer::Cancel, icon};
}

class IPrompts {
public:
    virtual ~IPrompts() = default;

    // Shows a modal box and returns the button pressed (Ok for an OK-only box).
    virtual PromptAnswer ShowMessage(const CPromptMessage& message) = 0;

    // Opens the file with the desktop's default program for it. The outcome is not reported.
    virtual void OpenWithDefaultProgram(const std::string& path) = 0;

    // Lets the user pick a folder (folders only) under the given title; nullopt when cancelled.
    virtual std::optional<std::string> BrowseForFolder(const std::string& title) = 0;

    // The same, opening at `startFolder` (empty: wherever the plain one opens). Prompts that cannot
    // place the browser show the plain one.
    virtual std::optional<std::string> BrowseForFolderAt(const std::string& title,
                                                         const std::string& startFolder) {
        (void)startFolder;
        return BrowseForFolder(title);
    }
};
