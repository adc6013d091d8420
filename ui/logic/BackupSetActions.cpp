/*
 * Carries out the two actions on a single backup set, reporting failures through the context's
 * prompts and returning true only on success. A delete passes its checks from cheap to binding:
 * folder, running backup, size on disk, the user's Yes, the lock, and only then the catalogue and
 * the files. Keeping a set only records it in the catalogue and touches no copies.
 */
#include "ui/logic/BackupSetActions.h"

#include <memory>

#include "engine/prune/SetDelete.h"
#include "engine/run/RunLock.h"
#include "platform/Path.h"
#include "settings/BackupResult.h"
#include "settings/SupportSettings.h"

std::string DeleteSetQuestion(const std::string& stamp, const CSetSize& size) {
    std::string text = "Delete the backup set " + stamp + " with its " + std::to_string(size.copies) +
                       (size.copies == 1 ? " copy (" : " copies (") + ByteCountText(size.bytes);
    // The second figure appears only when it differs from the first, that is when other sets share
    // some of the bytes. One copy sharing nothing gives "with its 1 copy (X)?", X being the size.
    if (size.ownBytes != size.bytes) text += "; " + ByteCountText(size.ownBytes) + " of them in no other set";
    return text + ")? This cannot be undone.";
}

bool AskAndDeleteSet(const CRestoreWindowContext& context, const std::string& stamp,
                     const std::function<std::string()>& holdLock) {
    IPrompts& prompts = *context.prompts;
    const std::string folder = StoredBackupFolder(context);
    // A relative path counts as no folder at all, so the delete never works relative to the
    // process's current directory: "backup" becomes empty, "/mnt/backup" becomes "/mnt/backup/".
    const std::string backupFolder =
        folder.empty() || folder.front() != '/' ? std::string() : WithTrailingSlash(folder);
    if (backupFolder.empty()) {
        prompts.ShowMessage(OkMessage("No backup folder is set.", PromptIcon::Warning));
        return false;
    }
    // Only an early answer that spares the user a pointless question. A run can still start while
    // the question is open, so holdLock after the Yes is what decides.
    if (IsRunLockHeld()) {
        prompts.ShowMessage(OkMessage(kRunUnderWayText));
        return false;
    }
    const CSetSize size = SizeOfSet(backupFolder, stamp);
    // Rows of a set in another backup folder (a stick not plugged in, a folder chosen before) name
    // copies that are still there: a question about "0 copies" would let them go unseen.
    if (!size.read) {
        prompts.ShowMessage(OkMessage("The backup set " + stamp + " is not in the backup folder " + folder +
                                          "; its rows and copies are left as they are. Choose its backup "
                                          "folder to delete it.",
                                      PromptIcon::Warning));
        return false;
    }
    // Any answer other than Yes leaves everything as it is, and nothing has been locked or opened
    // by then.
    if (prompts.ShowMessage(YesNoQuestion(DeleteSetQuestion(stamp, size), kDeleteSetCaption,
                                          PromptIcon::Question)) != PromptAnswer::Yes)
        return false;
    // The result is a refusal text, so empty means success. The catalogue is opened only after
    // this, so that no run is changing it during the delete.
    if (const std::string busy = holdLock(); !busy.empty()) {
        prompts.ShowMessage(OkMessage(busy, PromptIcon::Warning));
        return false;
    }
    std::string error;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(context.cataloguePath, &error);
    if (!catalogue) {
        prompts.ShowMessage(OkMessage("Database error: " + error, PromptIcon::Warning));
        return false;
    }
    const CSetDeleteResult result = DeleteBackupSet(*catalogue, backupFolder, stamp);
    if (!result.deleted) {
        prompts.ShowMessage(OkMessage("The backup set " + stamp + " was not deleted: " + result.problem,
                                      PromptIcon::Warning));
        return false;
    }
    return true;
}

bool KeepSetForEver(const CRestoreWindowContext& context, const std::string& stamp) {
    std::string error;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(context.cataloguePath, &error);
    // The short circuit leaves two sources for the error: a catalogue that did not open has its
    // text in error, while one that opened but could not record the run gives its own LastError.
    if (!catalogue || !catalogue->RecordRun(stamp, ERunOrigin::Kept)) {
        context.prompts->ShowMessage(OkMessage(
            "Database error: " + (catalogue ? catalogue->LastError() : error), PromptIcon::Warning));
        return false;
    }
    context.prompts->ShowMessage(
        OkMessage("The backup set " + stamp + " is kept for ever: no prune deletes it."));
    return true;
}
