#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/run/BackupRun.h"
#include "settings/TypeEntries.h"

namespace runtest {

// A host that answers from plain fields and records every call in order, with the state of the run
// lock at each end of the run.
class CScriptedHost : public IBackupHost {
public:
    std::string backupFolder;
    std::vector<std::string> rows;
    std::vector<CTypeEntry> entries;
    // Whether the host says it could not read the source folders.
    bool sourceFoldersUnread = false;

    // Hooks for changing things while the run is under way.
    std::function<void(int row)> onRowRead;
    std::function<void()> onStop;
    std::function<void(const std::string& line)> onLog;

    // Back to a fresh host with these inputs (the calls and hooks forgotten).
    void Reset(std::string folder, std::vector<std::string> newRows, std::vector<CTypeEntry> newEntries) {
        backupFolder = std::move(folder);
        rows = std::move(newRows);
        entries = std::move(newEntries);
        onRowRead = nullptr;
        onStop = nullptr;
        onLog = nullptr;
        sourceFoldersUnread = false;
        lockHeldAtEnable = true;
        std::lock_guard lock(m_mutex);
        m_calls.clear();
        m_log.clear();
    }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> Log() const {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    // Whether the run lock was still held when the run enabled the button again.
    bool lockHeldAtEnable = true;

    std::string BackupFolderText() override {
        Record("folder");
        return backupFolder;
    }
    int SourceFolderCount() override {
        Record("count");
        return static_cast<int>(rows.size());
    }
    std::string SourceFolderAt(int row) override {
        Record("row " + std::to_string(row));
        if (onRowRead) onRowRead(row);
        return row < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(row)] : std::string();
    }
    bool SourceFoldersUnread() override { return sourceFoldersUnread; }
    int TypeEntryCount() override { return static_cast<int>(entries.size()); }
    bool TypeEntryAt(int index, std::string& text) override {
        const CTypeEntry& entry = entries.at(static_cast<std::size_t>(index));
        text = entry.text;
        return entry.checked;
    }
    void AddLogLine(const std::string& line) override {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back("log " + line);
            m_log.push_back(line);
        }
        if (onLog) onLog(line);
    }
    void EnableInstallService(bool enable) override {
        if (enable) lockHeldAtEnable = IsRunLockHeld();
        Record(enable ? "enable" : "disable");
    }
    void ShowMessage(const std::string& text) override { Record("message " + text); }
    void StopServiceAndWait() override {
        Record("stop");
        if (onStop) onStop();
        AddLogLine("Service begin");
    }
    void RestartService() override { Record("restart"); }

private:
    void Record(const std::string& call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_log;
};

}  // namespace runtest
