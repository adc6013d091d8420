#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The source folders as rows of the catalogue, read and changed the one way the window and the
// service's switches both use. Each call opens the catalogue at `cataloguePath` and closes it again.

// The folders in the catalogue's order into `folders` (from the local copy when the catalogue's
// server does not answer); false when they cannot be read (the folders read before that stay).
bool ReadSourceFolderList(const std::string& cataloguePath, std::vector<std::string>& folders);

enum class EAddSourceFolder { Added, AlreadyThere, CatalogueError };

// Stores `folder` unless a row holds it already.
EAddSourceFolder AddSourceFolder(const std::string& cataloguePath, const std::string& folder);

// Removes the rows of `folders`, in order, until a step fails. Returns how many were removed.
std::size_t RemoveSourceFolders(const std::string& cataloguePath, const std::vector<std::string>& folders);
