#include "engine/restore/Restore.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "engine/restore/BackupCopy.h"
#include "engine/restore/PrivateCopy.h"
#include "engine/restore/RestoreTargets.h"
#include "engine/restore/SourceMetadata.h"
#include "platform/CaseFold.h"
#include "platform/FileOps.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/PresenceCheck.h"

namespace {

PromptAnswer AskCaution(IPrompts& prompts) {
    return prompts.ShowMessage(YesNoQuestion(kRestoreCautionText, kRestoreCautionCaption));
}

void ShowOutcome(IPrompts& prompts, const CRestoreReport& report) {
    const bool failed = !report.failedTargets.empty();
    prompts.ShowMessage(OkMessage(RestoreOutcomeText(report.files, report.failedTargets),
                                  failed ? PromptIcon::Warning : PromptIcon::None));
}

// One file a restore is to bring back: where it goes, its copy and the copy's set.
struct CRestoreItem {
    std::string_view target;
    std::string_view copy;
    std::string_view stamp;
};

// Copies one backup copy back, reading it only as reached without links below the backup folder,
// and only when no process holds it open for writing (it would not be a whole copy).
bool RestoreCopy(const CRestoreItem& item, CManifestMetadata& metadata) {
    const int fd = OpenBackupCopy(item.copy, item.stamp);
    if (fd < 0) return false;
    const bool ok =
        HasNoWriter(fd) && RestoreFileFrom(fd, std::string(item.target),
                                           metadata.Find(std::string(item.copy), std::string(item.stamp)));
    close(fd);
    return ok;
}

// Restores `items` in order into `report`. Targets that are no plain path of their copy's file are
// refused; those this machine did not back up are asked about first, all in one question. False
// when the answer was not Yes: then nothing was restored.
bool RestoreItems(const std::vector<CRestoreItem>& items, const CRestoreTrust& trust, IPrompts& prompts,
                  CRestoreReport& report) {
    std::vector<bool> refused(items.size(), false);
    std::vector<std::string> unknown;
    std::unordered_set<std::string_view> named;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const CRestoreItem& item = items[i];
        if (!IsRestorableTarget(item.target, item.copy)) {
            refused[i] = true;
        } else if (!trust.IsKnown(std::string(item.target), std::string(item.stamp)) &&
                   named.insert(item.target).second) {
            unknown.emplace_back(item.target);
        }
    }
    report.unknownTargets = unknown.size();
    if (!unknown.empty() && prompts.ShowMessage(YesNoQuestion(
                                UnknownTargetsText(unknown, kFailedTargetsShown), kUnknownTargetsCaption,
                                PromptIcon::Warning)) != PromptAnswer::Yes) {
        report.declined = true;
        return false;
    }
    CManifestMetadata metadata;
    for (std::size_t i = 0; i < items.size(); ++i) {
        ++report.files;
        // The current file is never deleted first: the replacing copy keeps it until the backup is
        // completely in its place.
        if (refused[i] || !RestoreCopy(items[i], metadata))
            report.failedTargets.emplace_back(items[i].target);
    }
    return true;
}

// The paths a restore by date read from the catalogue, kept in one buffer: a set may hold a
// million files.
class CReadRows {
public:
    void Add(const std::string& target, const std::string& copy) {
        m_rows.push_back({m_bytes.size(), target.size(), copy.size()});
        m_bytes += target;
        m_bytes += copy;
    }
    bool empty() const { return m_rows.empty(); }
    // The rows as items of `stamp`; valid while this object is unchanged.
    std::vector<CRestoreItem> Items(std::string_view stamp) const {
        std::vector<CRestoreItem> items;
        items.reserve(m_rows.size());
        const std::string_view bytes(m_bytes);
        for (const Row& r : m_rows)
            items.push_back({bytes.substr(r.offset, r.targetSize),
                             bytes.substr(r.offset + r.targetSize, r.copySize), stamp});
        return items;
    }

private:
    struct Row {
        std::size_t offset;
        std::size_t targetSize;
        std::size_t copySize;
    };
    std::vector<Row> m_rows;
    std::string m_bytes;
};

// The selected rows from the top of the list down.
std::vector<const CResultRow*> InListOrder(const std::vector<CResultRow>& selected) {
    std::vector<const CResultRow*> rows;
    rows.reserve(selected.size());
    for (const CResultRow& row : selected) rows.push_back(&row);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CResultRow* a, const CResultRow* b) { return a->index < b->index; });
    return rows;
}

// The whole cell must be a decimal integer: a cell that is anything else must not delete some
// other record by reading only its leading digits.
std::optional<std::int64_t> ParseId(const std::string& cell) {
    std::int64_t id = 0;
    const char* first = cell.data();
    const char* last = first + cell.size();
    auto [end, ec] = std::from_chars(first, last, id, 10);
    if (cell.empty() || ec != std::errc() || end != last) return std::nullopt;
    return id;
}

// Case-insensitive order of the file-type list; "doc" and "DOC" keep a fixed order among themselves.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
    const int order = CompareFoldedUtf8(a, b);
    return order != 0 ? order < 0 : a < b;
}

// A private, read-only copy of the row's backup copy, read from the copy as it is reached from the
// backup folder without a link, under the source file's own name (a numbered copy's name would hide
// its extension from the default program); empty when the copy cannot be reached or made.
std::string PrivateCopyOfRow(const CResultRow& row, const std::string& privateFolder) {
    const std::string& copy = row.cells[kColumnBackupPath];
    const int fd = OpenBackupCopy(copy, row.cells[kColumnBackupDate]);
    if (fd < 0) return {};
    std::string name = BaseName(row.cells[kColumnFilePath]);
    if (name.empty() || name == "." || name == "..") name = BaseName(copy);
    std::string opened = MakePrivateCopy(fd, name, privateFolder);
    ::close(fd);
    return opened;
}

}  // namespace

bool RestoreFile(std::string source, std::string target) {
    // Missing levels are made one by one from the level above. A level made here must not lead
    // anywhere else if something swaps it for a link meanwhile, so the copy then goes into the
    // folder that was opened, not into whatever its path names now.
    const std::string folder = DirName(target);
    if (folder.empty()) return CopyFileReplace(source, target).ok();
    int fd = -1;
    bool madeAny = false;
    if (OpenFoldersNoFollow(folder, 0777, fd, madeAny) != 0) return false;
    std::string into = target;
    if (madeAny) {
        const std::string opened = "/proc/self/fd/" + std::to_string(fd);
        if (access(opened.c_str(), F_OK) == 0) into = JoinPath(opened, BaseName(target));
    }
    const bool ok = CopyFileReplace(source, into).ok();
    close(fd);
    return ok;
}

std::string RestoreOutcomeText(std::size_t files, const std::vector<std::string>& failedTargets) {
    if (failedTargets.empty()) return kRestoreCompleteText;
    std::string text = std::to_string(failedTargets.size()) + " of " + std::to_string(files) +
                       " files could not be restored:";
    const std::size_t shown = std::min(failedTargets.size(), kFailedTargetsShown);
    for (std::size_t i = 0; i < shown; ++i) text += "\n" + failedTargets[i];
    if (failedTargets.size() > shown) text += "\n...";
    return text;
}

std::string CatalogueErrorText(const std::string& reason) {
    return std::string(kDatabaseErrorText) + ": " + reason;
}

CRestoreReport RestoreByDate(const std::string& backupDate, const std::vector<CTypeEntry>& entries,
                             const std::string& cataloguePath, IPrompts& prompts) {
    CRestoreReport report;
    if (AskCaution(prompts) != PromptAnswer::Yes) return report;
    report.confirmed = true;
    if (backupDate.empty()) return report;

    std::size_t processedEntries = 0;
    // Every row is read before anything is written, so the targets can be asked about first. A
    // catalogue failure ends the reading and is what the closing message reports; the rows read
    // before it are restored all the same.
    CReadRows rows;
    CRestoreTrust trust;
    std::string openError;
    if (std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath, &openError)) {
        for (const CTypeEntry& entry : entries) {
            if (!entry.checked || entry.text.empty()) continue;
            ++processedEntries;
            const std::string fileType = FileTypeOfPattern(ExtractTypePattern(entry.text));
            const bool read = catalogue->ReadRestoreRows(
                fileType, backupDate, [&](const std::string& filePath, const std::string& backupPath) {
                    rows.Add(filePath, backupPath);
                });
            if (!read) {
                report.catalogueError = catalogue->LastError();
                break;
            }
        }
        // Without knowing what was backed up here, no target can be judged: nothing is restored.
        if (!rows.empty() && !trust.Load(*catalogue)) {
            if (report.catalogueError.empty()) report.catalogueError = catalogue->LastError();
            rows = CReadRows();
        }
    } else {
        report.catalogueError = openError.empty() ? std::string("cannot open the catalogue") : openError;
    }

    if (!RestoreItems(rows.Items(backupDate), trust, prompts, report)) return report;
    if (!report.catalogueError.empty())
        prompts.ShowMessage(OkMessage(CatalogueErrorText(report.catalogueError), PromptIcon::Warning));
    else if (processedEntries == 0)
        prompts.ShowMessage(OkMessage(kSelectTypesText));
    else
        ShowOutcome(prompts, report);
    return report;
}

CRestoreReport RestoreSelected(const std::vector<CResultRow>& selected, const std::string& cataloguePath,
                               IPrompts& prompts) {
    CRestoreReport report;
    if (selected.empty()) {
        prompts.ShowMessage(OkMessage(kNoItemQueryFirstText));
        return report;
    }
    if (AskCaution(prompts) != PromptAnswer::Yes) return report;
    report.confirmed = true;
    CRestoreTrust trust;
    std::string openError;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath, &openError);
    if (!catalogue || !trust.Load(*catalogue)) {
        report.catalogueError = catalogue           ? catalogue->LastError()
                                : openError.empty() ? std::string("cannot open the catalogue")
                                                    : openError;
        prompts.ShowMessage(OkMessage(CatalogueErrorText(report.catalogueError), PromptIcon::Warning));
        return report;
    }
    catalogue.reset();
    std::vector<CRestoreItem> items;
    for (const CResultRow* row : InListOrder(selected))
        items.push_back(
            {row->cells[kColumnFilePath], row->cells[kColumnBackupPath], row->cells[kColumnBackupDate]});
    if (!RestoreItems(items, trust, prompts, report)) return report;
    ShowOutcome(prompts, report);
    return report;
}

std::vector<int> DeleteSelected(const std::vector<CResultRow>& selected, const std::string& cataloguePath,
                                IPrompts& prompts) {
    std::vector<int> removed;
    if (prompts.ShowMessage(YesNoQuestion(kDeleteQuestionText, kDeleteQuestionCaption,
                                          PromptIcon::Question)) != PromptAnswer::Yes)
        return removed;
    if (selected.empty()) {
        prompts.ShowMessage(OkMessage(kNoItemSelectedText));
        return removed;
    }
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath);
    if (!catalogue) {
        prompts.ShowMessage(OkMessage(kDatabaseErrorText));
        return removed;
    }
    // Highest index first, so removing a row never shifts one still to be handled. The deletes go
    // in groups of one transaction each: one commit per row would cost far more than the delete.
    // A group is short, so a run recording meanwhile waits little.
    constexpr std::size_t kDeletesPerGroup = 10000;
    std::vector<const CResultRow*> rows = InListOrder(selected);
    bool failed = false;
    for (auto it = rows.rbegin(); it != rows.rend() && !failed;) {
        if (!catalogue->BeginGroup()) {
            failed = true;
            break;
        }
        std::vector<int> group;
        for (; it != rows.rend() && group.size() < kDeletesPerGroup; ++it) {
            const std::optional<std::int64_t> id = ParseId((*it)->cells[kColumnId]);
            // A refused delete leaves the group's earlier ones in place, to be committed.
            if (!id || !catalogue->DeleteRow(*id)) {
                failed = true;
                break;
            }
            group.push_back((*it)->index);
        }
        // A group whose commit failed was rolled back: its rows are all still there.
        if (!catalogue->CommitGroup()) {
            failed = true;
            group.clear();
        }
        removed.insert(removed.end(), group.begin(), group.end());
    }
    if (failed) prompts.ShowMessage(OkMessage(kDatabaseErrorText));
    return removed;
}

void OpenSelected(const std::vector<CResultRow>& selected, IPrompts& prompts,
                  const std::string& privateFolder) {
    if (selected.empty()) {
        prompts.ShowMessage(OkMessage(kNoItemQueryFirstText));
        return;
    }
    std::vector<std::string> refused;
    for (const CResultRow* row : InListOrder(selected)) {
        const std::string& copy = row->cells[kColumnBackupPath];
        // The program that opens it follows every link: a copy reached through a linked set or type
        // folder, or that is a link itself, would show a file from elsewhere. And an editor may save
        // into what it opened, while a copy may be shared by several sets: it gets a private copy.
        const std::string opened = PrivateCopyOfRow(*row, privateFolder);
        if (!opened.empty())
            prompts.OpenWithDefaultProgram(opened);
        else
            refused.push_back(copy);
    }
    if (!refused.empty()) {
        std::string text = kNotOpenedText;
        const std::size_t shown = std::min(refused.size(), kFailedTargetsShown);
        for (std::size_t i = 0; i < shown; ++i) text += "\n" + refused[i];
        if (refused.size() > shown) text += "\n... and " + std::to_string(refused.size() - shown) + " more";
        prompts.ShowMessage(OkMessage(text, PromptIcon::Warning));
    }
}

CRestoreChoices ReadRestoreChoices(const std::string& cataloguePath, IPrompts& prompts) {
    CRestoreChoices choices;
    // "*.*" comes first, so it is offered even when the catalogue cannot be read.
    choices.fileTypes.push_back(kAllTypes);
    std::vector<std::string> types;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath);
    const bool ok = catalogue && catalogue->ReadBackupDates([&](const std::string& stamp) {
        choices.backupDates.push_back(stamp);
    }) && catalogue->ReadFileTypes([&](const std::string& type) { types.push_back(type); });
    catalogue.reset();
    std::stable_sort(types.begin(), types.end(), LessIgnoringCase);
    choices.fileTypes.insert(choices.fileTypes.end(), types.begin(), types.end());
    if (!ok) prompts.ShowMessage(OkMessage(kExceptionText));
    return choices;
}

std::vector<CTypeEntry> ReadRestoreTypeTree(const std::string& directory) {
    std::vector<CTypeEntry> tree;
    for (std::string& text : ReadTypeEntries(directory)) tree.push_back(CTypeEntry{std::move(text), false});
    return tree;
}

CQueryFilter MakeQueryFilter(bool byDate, TimeSeconds start, TimeSeconds end, std::string fileType,
                             std::string namePart) {
    CQueryFilter filter;
    filter.byDate = byDate;
    filter.startDay = FormatLocalTime(start, "%Y-%m-%d");
    filter.endDay = FormatLocalTime(end, "%Y-%m-%d");
    filter.fileType = std::move(fileType);
    filter.namePart = std::move(namePart);
    return filter;
}

bool ReadRestoreQuery(const CQueryFilter& filter, const std::string& cataloguePath,
                      const std::function<void(const CQueryRow&)>& each) {
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath);
    return catalogue && catalogue->Query(filter, each);
}

std::vector<CQueryRow> RunRestoreQuery(const CQueryFilter& filter, const std::string& cataloguePath,
                                       IPrompts& prompts) {
    std::vector<CQueryRow> rows;
    const bool ok =
        ReadRestoreQuery(filter, cataloguePath, [&](const CQueryRow& row) { rows.push_back(row); });
    // The window puts each row it reads on top, so it shows them newest run first.
    std::reverse(rows.begin(), rows.end());
    if (!ok) prompts.ShowMessage(OkMessage(kExceptionText));
    return rows;
}

CResultCells CellsOfRow(const CQueryRow& row) {
    return CResultCells{std::to_string(row.id), row.fileType, row.filePath, row.backupPath, row.backupDate};
}

bool ListVersions(CCatalogue& catalogue, const std::string& sourcePath, std::vector<CQueryRow>& versions) {
    versions.clear();
    return catalogue.ReadVersions(sourcePath, [&](const CQueryRow& row) { versions.push_back(row); });
}
