#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run/BackupRun.h"

// A log line as it goes to a stream that keeps one record per line (standard error, the journal):
// a control character in a file name must not start a line of its own, so a newline, a carriage
// return and a tab become \n, \r and \t, other control bytes and bytes that are no part of valid
// UTF-8 \xNN (the journal would keep a line with them only as a blob), and a backslash \\. Valid
// UTF-8 stays as it is.
std::string EscapeLogLine(std::string_view line);

// The companion's side of a backup run: the stored settings stand in for the window's fields, and
// the log goes to a stream (standard error, which the journal keeps). There is no Install Service
// button, and the service is not stopped or restarted: this process is the service.
class CCompanionHost final : public IBackupHost {
public:
    // `patterns`: the ServiceSupport pieces; each becomes one ticked entry "(" + pattern + ")".
    // The source folders are read from the catalogue at `cataloguePath` when the run asks for them.
    CCompanionHost(std::string backupFolder, const std::vector<std::string>& patterns,
                   std::string cataloguePath, std::FILE* log = stderr);
    ~CCompanionHost() override;
    CCompanionHost(const CCompanionHost&) = delete;
    CCompanionHost& operator=(const CCompanionHost&) = delete;

    std::string BackupFolderText() override;
    int SourceFolderCount() override;
    bool SourceFoldersUnread() override;
    std::string SourceFolderAt(int row) override;
    int TypeEntryCount() override;
    bool TypeEntryAt(int index, std::string& text) override;
    void AddLogLine(const std::string& line) override;
    void EnableInstallService(bool enable) override;
    void ShowMessage(const std::string& text) override;
    void StopServiceAndWait() override;
    void RestartService() override;

private:
    void ReadSourceFolders();

    std::string m_strBackupFolder;
    std::vector<std::string> m_entries;
    std::string m_strCataloguePath;
    std::optional<std::vector<std::string>> m_sourceFolders;  // read once, on first use
    bool m_sourceFoldersUnread = false;
    std::FILE* m_log;
};
