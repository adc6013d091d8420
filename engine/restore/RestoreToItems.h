#pragma once

#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/restore/Restore.h"
#include "engine/restore/RestoreTo.h"

// The files a restore into a folder brings back, read from the catalogue or the result list.

// Every file of the file types `fileTypes` ("*.*" or an empty list: every type) in the run `stamp`.
bool ItemsOfRun(CCatalogue& catalogue, const std::string& stamp, const std::vector<std::string>& fileTypes,
                std::vector<CRestoreToItem>& items);

// The selected result rows, in list order.
std::vector<CRestoreToItem> ItemsOfRows(const std::vector<CResultRow>& selected);

// The newest copy of every file whose name holds `namePart`, of the type `fileType` ("" or "*.*":
// every type), and of the run `stamp` when that is not empty.
bool ItemsOfQuery(CCatalogue& catalogue, const std::string& stamp, const std::string& fileType,
                  const std::string& namePart, std::vector<CRestoreToItem>& items);

// The catalogue's source folders.
bool SourceFoldersOf(CCatalogue& catalogue, std::vector<std::string>& folders);
