#pragma once

#include "companion/CompanionRun.h"

// "-service": writes Arkelle.service into the user's systemd unit folder, reloads the user manager
// and enables the unit (it does not start it). Returns the exit status: 0 only on success, otherwise
// a one-line reason on standard error.
int RegisterService(const CCompanionContext& context);

// "-unregserver": disables the unit, removes its file and reloads the user manager. Exit status as
// above.
int UnregisterService(const CCompanionContext& context);
