#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/scanner/FileRecord.h"

class CTargetFolder;

// The key under which a copy's name is known in its type folder: the name in the one case rule,
// so names a case-blind file system takes for one are one key.
std::string NameKey(std::string_view name);

// For each record of one pair: whether its own name is sure to be free in the run's fresh type
// folder when its turn comes. True only when no other record of the pair has the name, no copy of
// the run took it (`taken` holds NameKey of every name given so far in the type folder), and no
// numbered name (a name followed by digits) of another copy can become it. Such a copy's manifest
// line can be written as soon as the copy is staged, on the thread that staged it. With `keys`, the
// NameKey of each record's own name is left there.
std::vector<char> NamesSureToBeFree(const CFileRecordArray& records,
                                    const std::unordered_set<std::string>& taken,
                                    std::vector<std::string>* keys = nullptr);

// Whether anything stands under `name` in the open folder (a file, a folder, a FIFO, a link), as the
// link that would give a copy that name sees it: a manifest line must not name a copy whose link is
// bound to fail.
bool NameTaken(const CTargetFolder& folder, const std::string& name);
