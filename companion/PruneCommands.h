#pragma once

#include <optional>
#include <string>

#include "companion/CompanionRun.h"
#include "companion/Notification.h"
#include "engine/prune/SpaceCheck.h"

// The keeping rules and whole backup sets from the command line, and the prune after a run.

// "-prune [--dry-run]": every set of the stored backup folder with keep and the rule that keeps it,
// or delete, on standard output; without --dry-run the sets marked delete are deleted. Holds the
// service's lock file meanwhile. Rules that cannot be read delete nothing. Returns the exit status.
int RunPruneSwitch(const CCompanionContext& context, bool dryRun);
// "-list-sets": stamp, copies, bytes, own bytes and whether the set is kept for ever.
int RunListSets(const CCompanionContext& context);
// "-delete-set STAMP": deletes one set whole, whatever the rules say.
int RunDeleteSet(const CCompanionContext& context, const std::string& stamp);
// "-keep-set STAMP": marks one set to keep for ever; no prune deletes it.
int RunKeepSet(const CCompanionContext& context, const std::string& stamp);

// The free-space check of a run with the settings of Support.ini (PruneWhenFull, the rules).
CSpaceCheckOptions StoredSpaceCheck(const CCompanionContext& context);
// After a run that got as far as copying, while the caller still holds the lock file: a prune by
// the stored rules when any is set, logged on standard error.
void PruneAfterRun(const CCompanionContext& context, const CBackupRunSummary& summary);

// When the backup folder's free space is under WarnFreePercent (10 when absent) of its size: the
// notification that names the space left and what the rules would delete next.
std::optional<CNotification> LowSpaceNotification(const CCompanionContext& context);
