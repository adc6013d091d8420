#pragma once

// ArkelleService's exit statuses, one rule for every switch: a command line that could never work
// (an unknown switch, a wrong number of arguments, an argument not of the form the switch takes)
// is a usage error; a right command line that could not be carried out here and now (a missing
// folder, a settings file or catalogue that cannot be written, a lock another run holds) failed.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
