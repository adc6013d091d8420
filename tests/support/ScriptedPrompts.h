#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "engine/Prompts.h"

namespace testsupport {

// Prompts that answer from a script and record everything shown, in order. An OK-only box is
// answered Ok without using the script; a question with nothing scripted fails the test and is
// answered No, so an unexpected question never lets an operation go ahead.
class ScriptedPrompts final : public IPrompts {
public:
    // One thing the user was shown: a message box, a file opened, or the folder browser.
    struct Event {
        enum class Kind { Message, Open, Browse };
        Kind kind = Kind::Message;
        CPromptMessage message;   // Message
        std::string text;         // Open: the path; Browse: the title
        std::string startFolder;  // Browse: where the browser was asked to open; empty: anywhere
    };

    // Answers for the next questions, in order.
    void Answer(PromptAnswer answer) { m_answers.push_back(answer); }
    // Results for the next folder browsers, in order (nullopt: cancelled).
    void Browse(std::optional<std::string> folder) { m_folders.push_back(std::move(folder)); }

    PromptAnswer ShowMessage(const CPromptMessage& message) override;
    void OpenWithDefaultProgram(const std::string& path) override;
    std::optional<std::string> BrowseForFolder(const std::string& title) override;
    std::optional<std::string> BrowseForFolderAt(const std::string& title,
                                                 const std::string& startFolder) override;

    const std::vector<Event>& Events() const { return m_events; }
    // The texts of the message boxes shown, in order.
    std::vector<std::string> Texts() const;
    // The paths opened, in order.
    std::vector<std::string> Opened() const;
    // Scripted answers not yet used.
    std::size_t UnusedAnswers() const { return m_answers.size(); }

private:
    std::deque<PromptAnswer> m_answers;
    std::deque<std::optional<std::string>> m_folders;
    std::vector<Event> m_events;
};

}  // namespace testsupport
