#pragma once

#include <functional>
#include <string>

#include "engine/prune/SetSizes.h"
#include "ui/logic/RestoreWindow.h"

// The date list's menu in the restore window: a backup set deleted whole, or kept for ever.
inline constexpr const char* kDeleteSetText = "Delete this backup set...";
inline constexpr const char* kKeepSetText = "Keep this backup set";
inline constexpr const char* kDeleteSetCaption = "Delete backup set";

// The question before a delete, naming what goes: "Delete the backup set 2026-01-01 08-00-00 with
// its 120 copies (3.4 MB; 1.2 MB of them in no other set)? This cannot be undone."
std::string DeleteSetQuestion(const std::string& stamp, const CSetSize& size);

// Asks, and on Yes deletes the set `stamp` of the stored backup folder whole. `holdLock` is called
// once the user said Yes: empty when the caller now holds the lock file that keeps runs out (until
// it returns from here), else the text to show instead. True when the set was deleted.
bool AskAndDeleteSet(const CRestoreWindowContext& context, const std::string& stamp,
                     const std::function<std::string()>& holdLock);

// Marks the set `stamp` to keep for ever and says so. True on success.
bool KeepSetForEver(const CRestoreWindowContext& context, const std::string& stamp);
