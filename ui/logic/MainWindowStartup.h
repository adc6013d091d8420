#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/Prompts.h"
#include "platform/Clock.h"
#include "settings/Registry.h"
#include "settings/TypeEntries.h"
#include "ui/logic/ScheduleControls.h"

inline constexpr const char* kFirstRunText =
    "This is the first time you run the software, we'll install a backup Service on your windows system, "
    "please permit it if your anti-virus software report this kind of operation";
inline constexpr const char* kInstallSucceededText = "Install backup service successfully";
inline constexpr const char* kInstallFailedQuestion =
    "Install backup service failed! Have you installed the service before? If you installed it before, "
    "please choose Yes to ignore it";
inline constexpr const char* kInstallFailedCaption = "Question";
inline constexpr const char* kRegCreateKeyErrorText = "RegCreateKey Error";

// What the main window works with, built by its composition root (or by a test).
struct CMainWindowContext {
    std::string appFolder;          // the executable's folder, holding Support.ini; ends in "/"
    std::string workingFolder;      // holds the catalogue
    std::string hiveRoot;           // the settings hive
    IPrompts* prompts = nullptr;    // required
    const IClock* clock = nullptr;  // required: "now" for a stored date that is not a date
    std::function<void(const std::string&)> addLogLine;  // the log list
    std::function<bool()> installService;                // installs the companion service

    std::string SupportIniPath() const;
    std::string CataloguePath() const;
};

// The settings store's own error box: the text is its caption too, and it belongs to no window.
CPromptMessage RegistryErrorMessage(const std::string& text);
// The context's settings hive; a failed write shows the settings store's error box.
CRegistryHive WindowHive(const CMainWindowContext& context);

// The first-run check: when ServiceInstalled is not set, says so, installs the service and stores
// ServiceInstalled = 1 when that worked or when the user answers Yes to the question that follows
// a failed install.
void RunFirstRunCheck(const CMainWindowContext& context);

// What the main window shows once it has started.
struct CMainWindowState {
    std::vector<CTypeEntry> typeEntries;     // type tree, ticks from ServiceSupport
    std::string backupFolderText;            // edit 1002
    std::vector<std::string> weekdayItems;   // weekday list, "Monday" .. "Sunday"
    std::vector<std::string> sourceFolders;  // list 1022, top row first
    CScheduleControls schedule;
    bool logListShown = false;  // the log list stays hidden until a backup run shows it
};

// The start-up reads, in order: first-run check, type entries, AppPath into the hive, backup
// folder, the schedule controls' starting state, source folders from the catalogue, the stored
// schedule, and the ticks of ServiceSupport.
CMainWindowState StartMainWindow(const CMainWindowContext& context);
