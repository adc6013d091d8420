/*
 * Brings up the main window's state: the first-run check comes first and may install the service,
 * then StartMainWindow gathers settings from Support.ini, the settings hive and the catalogue into
 * one CMainWindowState. The state is returned as plain data, so no control is touched here. The
 * order matters where a later step fills in what an earlier one set up, as with the schedule and
 * the ticks of the type entries.
 */
#include "ui/logic/MainWindowStartup.h"

#include <iterator>

#include "engine/catalogue/Catalogue.h"
#include "engine/catalogue/CatalogueLocation.h"
#include "platform/Path.h"
#include "settings/ProfileFile.h"
#include "settings/Registry.h"
#include "settings/SupportSettings.h"
#include "ui/logic/SourceFolders.h"

CPromptMessage RegistryErrorMessage(const std::string& text) {
    CPromptMessage message = OkMessage(text);
    message.caption = text;
    message.withoutOwner = true;
    return message;
}

CRegistryHive WindowHive(const CMainWindowContext& context) {
    IPrompts* prompts = context.prompts;
    // Captures the prompts pointer and not the context, because the returned hive may outlive the
    // context reference; the prompts object itself must outlive the hive.
    return CRegistryHive(context.hiveRoot, [prompts](const std::string& message) {
        prompts->ShowMessage(RegistryErrorMessage(message));
    });
}

std::string CMainWindowContext::SupportIniPath() const {
    return WithTrailingSlash(appFolder) + kSupportIniName;
}

std::string CMainWindowContext::CataloguePath() const {
    return CatalogueLocation(appFolder, workingFolder);
}

void RunFirstRunCheck(const CMainWindowContext& context) {
    CProfileFile profile(context.SupportIniPath());
    profile.SetSection("Support");
    // A missing value reads as 0 and counts as not installed; any other number ends the check
    // without a message.
    if (profile.ReadInt("ServiceInstalled", 0) != 0) return;

    IPrompts& prompts = *context.prompts;
    prompts.ShowMessage(OkMessage(kFirstRunText));
    // An empty installService is treated like a failed install and leads to the question below.
    if (context.installService && context.installService()) {
        profile.WriteInt("ServiceInstalled", 1);
        prompts.ShowMessage(OkMessage(kInstallSucceededText));
        return;
    }
    // No leaves ServiceInstalled unset, so the next start offers the install again. Yes, the first
    // button, is the default: Enter ends the offers.
    CPromptMessage question = YesNoQuestion(kInstallFailedQuestion, kInstallFailedCaption);
    question.defaultButton = PromptAnswer::Yes;
    if (prompts.ShowMessage(question) == PromptAnswer::Yes) {
        profile.WriteInt("ServiceInstalled", 1);
    }
}

CMainWindowState StartMainWindow(const CMainWindowContext& context) {
    CMainWindowState state;
    RunFirstRunCheck(context);

    for (std::string& text : ReadTypeEntries(WithTrailingSlash(context.appFolder))) {
        // Every entry starts without a tick; ApplyServiceSupport sets the ticks at the end, so the
        // list must be complete before that call.
        state.typeEntries.push_back(CTypeEntry{std::move(text), false});
    }

    // Nothing here reads AppPath back: the companion service finds Support.ini through it.
    const CRegistryHive hive = WindowHive(context);
    // A failed write shows the error box through the hive's callback, and the start-up carries on.
    hive.WriteRegString(kConfigKey, "AppPath", WithTrailingSlash(context.appFolder));

    CProfileFile profile(context.SupportIniPath());
    profile.SetSection("Support");
    state.backupFolderText = ReadBackupFolder(context.appFolder);

    state.weekdayItems.assign(std::begin(kWeekdayNames), std::end(kWeekdayNames));
    // The starting state must be set before LoadSchedule below, which takes this same object and
    // puts the stored schedule into it; swapped, the starting values would replace the stored
    // ones.
    state.schedule = StartingScheduleControls(*context.clock);

    state.sourceFolders = FillSourceFolderList(context);
    LoadSchedule(state.schedule, hive, *context.clock);
    ApplyServiceSupport(state.typeEntries, profile.ReadString("ServiceSupport", ""));
    return state;
}
