/*
 * Plays the user in a test: the prompt calls append an event to one shared list, and the two that
 * need a reply take it from the front of a queue filled beforehand. Answers and folders have
 * separate queues, so a script does not fix the order between the two kinds. Texts and Opened
 * filter the event list afterwards.
 */
#include "tests/support/ScriptedPrompts.h"

#include <gtest/gtest.h>

namespace testsupport {

PromptAnswer ScriptedPrompts::ShowMessage(const CPromptMessage& message) {
    // Recorded before a reply is chosen, so an unscripted question still shows up in Texts().
    m_events.push_back(Event{Event::Kind::Message, message, {}, {}});
    if (message.buttons == PromptButtons::Ok) return PromptAnswer::Ok;
    if (m_answers.empty()) {
        ADD_FAILURE() << "unscripted question: " << message.text;
        return PromptAnswer::No;
    }
    const PromptAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void ScriptedPrompts::OpenWithDefaultProgram(const std::string& path) {
    m_events.push_back(Event{Event::Kind::Open, {}, path, {}});
}

std::optional<std::string> ScriptedPrompts::BrowseForFolder(const std::string& title) {
    return BrowseForFolderAt(title, std::string());
}

std::optional<std::string> ScriptedPrompts::BrowseForFolderAt(const std::string& title,
                                                              const std::string& startFolder) {
    m_events.push_back(Event{Event::Kind::Browse, {}, title, startFolder});
    // An empty queue counts as a cancelled browser and, unlike an unscripted question, does not
    // fail the test.
    if (m_folders.empty()) return std::nullopt;
    std::optional<std::string> folder = m_folders.front();
    m_folders.pop_front();
    return folder;
}

std::vector<std::string> ScriptedPrompts::Texts() const {
    std::vector<std::string> texts;
    for (const Event& event : m_events)
        if (event.kind == Event::Kind::Message) texts.push_back(event.message.text);
    return texts;
}

std::vector<std::string> ScriptedPrompts::Opened() const {
    std::vector<std::string> paths;
    for (const Event& event : m_events)
        if (event.kind == Event::Kind::Open) paths.push_back(event.text);
    return paths;
}

}  // namespace testsupport
