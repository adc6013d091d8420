#pragma once

#include <cstdint>
#include <string>

// What one set folder holds on the disk: its copies (regular files in its type folders, links and
// hidden temporaries left out), their bytes, and the bytes of those no other set shares (a copy
// with one link is in this set only; sets share unchanged copies through hard links).
struct CSetSize {
    bool read = false;  // the set folder could be opened as a folder of its own
    std::uint64_t copies = 0;
    std::uint64_t bytes = 0;
    std::uint64_t ownBytes = 0;
};

CSetSize SizeOfSet(const std::string& backupFolder, const std::string& stamp);
