#pragma once

#include <string>
#include <vector>

#include "companion/CompanionRun.h"

// ArkelleService's switches: every one with its arguments and a line of help, for --help and for
// the usage shown after an unknown switch or wrong arguments.
struct CSwitch {
    const char* name;
    const char* arguments;  // as --help shows them; "" for none
    int minArgs;
    int maxArgs;  // -1: any number
    const char* help;
    // Null for the switches main() carries out itself (they need its signal handling).
    int (*run)(const CCompanionContext& context, const std::vector<std::string>& args);
};

const std::vector<CSwitch>& Switches();

// The switch named `name` (--help also as -help and -h); null for a name no switch has.
const CSwitch* FindSwitch(const std::string& name);
// Whether `count` arguments are what the switch takes.
bool TakesArguments(const CSwitch& s, int count);

// "usage: ArkelleService [switch]" and a line per switch.
std::string UsageText();

// Carries out `args` (the switch and its arguments, argv[1] on): --help prints the usage on standard
// output and returns 0; an unknown switch or wrong arguments, for any switch, print it on standard
// error and return 2 (ExitStatus.h).
int RunCommandLine(const CCompanionContext& context, const std::vector<std::string>& args);
