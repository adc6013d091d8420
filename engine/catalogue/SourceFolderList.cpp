/*
 * Thin calls over a catalogue opened for each change: adding looks the folder up before inserting
 * it, and removing stops at the first failure.
 */
#include "engine/catalogue/SourceFolderList.h"

#include <memory>

#include "engine/catalogue/Catalogue.h"
#include "engine/catalogue/CatalogueAway.h"

bool ReadSourceFolderList(const std::string& cataloguePath, std::vector<std::string>& folders) {
    return ReadSourceFoldersOrLocalCopy(cataloguePath, folders);
}

EAddSourceFolder AddSourceFolder(const std::string& cataloguePath, const std::string& folder) {
    const std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath);
    if (!catalogue) return EAddSourceFolder::CatalogueError;
    const std::optional<bool> exists = catalogue->SourceFolderExists(folder);
    // An empty optional means the lookup itself failed, which must not pass for "not there", or a
    // duplicate row could be inserted.
    if (!exists) return EAddSourceFolder::CatalogueError;
    if (*exists) return EAddSourceFolder::AlreadyThere;
    return catalogue->InsertSourceFolder(folder) ? EAddSourceFolder::Added : EAddSourceFolder::CatalogueError;
}

std::size_t RemoveSourceFolders(const std::string& cataloguePath, const std::vector<std::string>& folders) {
    if (folders.empty()) return 0;
    const std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath);
    std::size_t removed = 0;
    for (const std::string& folder : folders) {
        // A failed open ends here too, giving 0. With three folders and the second delete failing,
        // the result is 1 and the third is not tried.
        if (!catalogue || !catalogue->DeleteSourceFolder(folder)) break;
        ++removed;
    }
    return removed;
}
