#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"

namespace cataloguetest {

// A copy's row whose paths are derived from its name, type and stamp.
CBackupRow MakeRow(const std::string& fileName, const std::string& fileType, const std::string& backupDate);

// Opens the catalogue or fails the current test with the reason.
std::unique_ptr<CCatalogue> MustOpen(const std::string& path);

std::vector<CQueryRow> QueryAll(CCatalogue& catalogue, const CQueryFilter& filter);
std::vector<std::string> ReadAll(CCatalogue& catalogue,
                                 bool (CCatalogue::*read)(const std::function<void(const std::string&)>&));

// Runs raw SQL on a file with the engine directly, outside the catalogue class.
void RawExec(const std::string& path, const std::string& sql);

}  // namespace cataloguetest
