#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/Catalogue.h"

// What a restore may write to. The rows it restores come from the catalogue, and a catalogue row can
// come from a manifest on a backup disk that others can write: before a file is written, its target
// must be a plain path to a file of that name, and one that this machine backed up.

// Whether `target` is a path a restore may write: absolute, without empty, "." or ".." parts, and
// naming the file the copy `backupPath` was made of. A copy is named like its file, or with the
// number a run added to settle a clash (the stem shortened where the number did not fit).
bool IsRestorableTarget(std::string_view target, std::string_view backupPath);

// Whether `path` lies below `folder`, part by part: "/home/a/f" is inside "/home/a" and "/home/a/",
// "/home/ab/f" is not, and neither is "/home/a" itself. Every path is inside "/".
bool IsInsideFolder(std::string_view path, std::string_view folder);

// The question asked before a restore writes files this machine did not back up from there: a
// target outside every source folder, or one of a set that no run of this catalogue made.
inline constexpr const char* kUnknownTargetsCaption = "Unknown targets";
inline constexpr const char* kUnknownTargetsIntro =
    "These files are outside every folder backed up here, or come from a backup set that was not "
    "made by this computer's own backups:";
inline constexpr const char* kUnknownTargetsQuestion = "Restore them? No restores nothing.";

// The question's text: the intro, the first `shown` targets, "... and N more", the question.
std::string UnknownTargetsText(const std::vector<std::string>& targets, std::size_t shown);

// What the catalogue knows about where its files come from: the source folders and the sets its
// own runs made. A set that a rebuild read from the disk counts as not made here, even if a run of
// this catalogue made it first: the rebuild may have added rows to it from the disk.
class CRestoreTrust {
public:
    // Reads both from the catalogue. False on a database error (LastError() says which).
    bool Load(CCatalogue& catalogue);
    // Whether the file `target` of the set `stamp` may be written without asking.
    bool IsKnown(const std::string& target, const std::string& stamp) const;

private:
    std::vector<std::string> m_folders;
    std::set<std::string> m_ownSets;
};
