#pragma once

#include <string>
#include <vector>

#include "engine/run/BackupRun.h"
#include "platform/Clock.h"

// One desktop notification of the service: a summary and the body's lines, as bytes (file names
// among them); the sender makes them fit for the bus.
struct CNotification {
    std::string summary;
    std::vector<std::string> bodyLines;
};

// What a scheduled run that ended with problems says: "Backup finished with 3 problems" and the
// first files with a problem, one a line ("and 4 more" after the fifth), or, for a run that could not
// start, why.
CNotification ProblemNotification(const CBackupRunSummary& summary);

// What the service says when it makes up a slot that passed while it was not running.
CNotification CatchUpNotification(TimeSeconds missedSlot);

// `name` as a notification shows it: valid UTF-8 as it is; other bytes and control characters in
// the same escaped form as the journal's lines (nothing is lost, and the bus takes only valid UTF-8);
// "&", "<" and ">" as entities when the server reads markup in the body.
std::string NotificationText(const std::string& name, bool markup);

// Sends `notification` through org.freedesktop.Notifications on the user's session bus, or on the bus
// at `busAddress` when it is not empty. False, with the reason in *error, when there is no bus, no
// notification server on it, or the server refused it.
bool SendDesktopNotification(const CNotification& notification, const std::string& busAddress,
                             std::string* error);
