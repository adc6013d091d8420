#pragma once

#include <string>

// Who wrote a hidden temporary. On file systems without unnamed files a staged copy lives under a
// hidden name until it is named; a run that is killed leaves it behind. The name carries its
// writer's identity (machine, boot, process and the process's start time), so that a later run can
// remove what runs that are gone left, and nothing of a run that still goes on.

// This process's identity as it goes into a temporary's name (letters and digits only, at most 60
// bytes); empty where the machine's or the process's identity cannot be read, and such temporaries
// are never removed. A forked child gets its own.
std::string OwnTemporaryTag();

enum class ETemporaryOwner {
    Alive,    // its process runs
    Gone,     // its process has ended (or the machine has restarted since)
    Unknown,  // another machine, another process namespace, or no identity in its name: left alone
};

// The owner of the hidden temporary `name` (".quillarc.<base>.<random>.<tag>.tmp").
ETemporaryOwner OwnerOfTemporary(const std::string& name);
