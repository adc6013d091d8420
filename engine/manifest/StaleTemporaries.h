#pragma once

#include <cstdint>
#include <string>

#include "engine/manifest/RecoveryReport.h"

// Removes the hidden temporaries (".quillarc.*.tmp") that runs which are no longer alive left in the
// type folders of the sets of `backupFolder` (ending in "/"); file systems without unnamed files
// (exFAT and FAT sticks) keep a staged copy under such a name until it is named, and a run that is
// killed leaves it there. Only temporaries whose writer is known to be gone are removed: never one
// of a run still going, of another machine, or without its writer's identity. No link below the
// backup folder is followed. Says on `log` what it removed and what it could not; returns the
// number removed.
std::uint64_t RemoveStaleTemporaries(const std::string& backupFolder, const CRecoveryLog& log);
