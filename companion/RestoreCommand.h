#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "companion/CompanionRun.h"

// "-restore --to DIR [--stamp S] [--type T] [--name PIECE] [--overwrite | --skip-existing]": brings
// back the newest copy of every file of the catalogue that matches (of the run S, of the type T, with
// PIECE in its name) into DIR, below the last part of its source folder. Files already there are
// replaced with --overwrite and kept with --skip-existing; with neither, a restore that meets any
// restores nothing and says how many there are. A progress line goes to standard error when that is
// a terminal, a summary line at the end. Returns the exit status: 0 when every file was restored (or
// kept as asked), 2 for arguments of the wrong form.
int RunRestoreCommand(const CCompanionContext& context, const std::vector<std::string>& args,
                      const std::atomic<int>* abortFlag = nullptr);
