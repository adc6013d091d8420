#pragma once

#include <string>
#include <unordered_map>

#include "engine/manifest/Manifest.h"

// What a restore gives back besides a copy's bytes: the source's mode, modification time, owner and
// group as the manifests of the sets hold them, where the backup disk kept them poorer.

// The metadata of every copy, read from the manifest of its set when the set's first copy is asked
// for (each manifest once).
class CManifestMetadata {
public:
    // The metadata of the copy `copy` (<backup folder>/<stamp>/<type>/<name>) of the set `stamp`;
    // null when its manifest has none for it.
    const CSourceMetadata* Find(const std::string& copy, const std::string& stamp);

private:
    std::unordered_map<std::string, std::unordered_map<std::string, CSourceMetadata>> m_sets;
};

// Gives the open, not yet named file `fd` the source's mode and modification time where the copy
// lost them (a stick without modes, coarser times), and, when `asRoot`, its owner and group. The
// permissions are the source's own, never the stick's: an exFAT copy reads 0777, its source may have
// been 0600. The set-ID bits come back only with the owner and group they belong to.
void ApplySourceMetadata(int fd, const CSourceMetadata& source, bool asRoot);
