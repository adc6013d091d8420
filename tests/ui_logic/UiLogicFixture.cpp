/*
 * Gives the window logic tests a temporary folder with a context wired to it, so that log lines
 * and message boxes land in one shared list in the order they happen. The ini and registry helpers
 * use the paths held by that same context.
 */
#include "tests/ui_logic/UiLogicFixture.h"

#include "settings/ProfileFile.h"
#include "settings/Registry.h"

namespace testsupport {

UiLogicFixture::UiLogicFixture() {
    MakeDirs(dir / "app");
    MakeDirs(dir / "work");
    context.appFolder = dir / "app/";
    context.workingFolder = dir / "work";
    context.hiveRoot = dir / "hive";
    context.prompts = &prompts;
    context.clock = &clock;
    context.addLogLine = [this](const std::string& line) { record.push_back("log: " + line); };
    context.installService = [] { return true; };
}

void UiLogicFixture::WriteSupportIni(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string text = "[Support]\n";
    for (const auto& [key, value] : pairs) text += key + "=" + value + "\n";
    WriteFile(context.SupportIniPath(), text);
}

std::string UiLogicFixture::IniValue(const std::string& key) {
    CProfileFile profile(context.SupportIniPath());
    profile.SetSection("Support");
    // The marker default tells a missing key from one stored with other text.
    const std::string value = profile.ReadString(key, "<absent>");
    return value;
}

void UiLogicFixture::SetReg(const std::string& name, const std::optional<std::string>& value) {
    // An empty optional writes nothing and deletes nothing, so a value set earlier stays.
    if (value) CRegistryHive(context.hiveRoot).WriteRegString(kConfigKey, name, *value);
}

std::optional<std::string> UiLogicFixture::Reg(const std::string& name) const {
    const std::string file = context.hiveRoot + "/" + kConfigKey + "/" + name + "/@";
    // The value's file is looked for first, so absence comes back as nullopt rather than as the
    // read's own result.
    if (!Exists(file)) return std::nullopt;
    return CRegistryHive(context.hiveRoot).ReadRegString(kConfigKey, name);
}

}  // namespace testsupport
