#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestSupport.h"
#include "ui/logic/MainWindowStartup.h"

namespace testsupport {

// Prompts that also write every message box into a shared record, so one list shows boxes and
// log lines in the order they happened.
class RecordingPrompts final : public IPrompts {
public:
    explicit RecordingPrompts(std::vector<std::string>& record) : m_record(record) {}
    PromptAnswer ShowMessage(const CPromptMessage& message) override {
        m_record.push_back("box: " + message.text);
        return scripted.ShowMessage(message);
    }
    void OpenWithDefaultProgram(const std::string& path) override { scripted.OpenWithDefaultProgram(path); }
    std::optional<std::string> BrowseForFolder(const std::string& title) override {
        return scripted.BrowseForFolder(title);
    }
    std::optional<std::string> BrowseForFolderAt(const std::string& title,
                                                 const std::string& startFolder) override {
        return scripted.BrowseForFolderAt(title, startFolder);
    }
    ScriptedPrompts scripted;

private:
    std::vector<std::string>& m_record;
};

// An app folder, a working folder and a hive in one temporary folder, with the window's context.
class UiLogicFixture {
public:
    UiLogicFixture();

    // Section "Support" of Support.ini, written whole.
    void WriteSupportIni(const std::vector<std::pair<std::string, std::string>>& pairs);
    std::string IniValue(const std::string& key);
    void SetReg(const std::string& name, const std::optional<std::string>& value);
    // nullopt when the value is absent.
    std::optional<std::string> Reg(const std::string& name) const;

    TempDir dir;
    std::vector<std::string> record;  // boxes and log lines, in order
    RecordingPrompts prompts{record};
    FixedClock clock;
    CMainWindowContext context;
};

}  // namespace testsupport
