#include "companion/UnitInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "companion/UnitFile.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Process.h"

namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kObject = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

int Fail(const std::string& reason) {
    std::fprintf(stderr, "ArkelleService: %s\n", reason.c_str());
    std::fflush(stderr);
    return 1;
}

std::string ErrorText(const sd_bus_error& error, int r) {
    if (error.message && error.message[0]) return error.message;
    return std::strerror(r < 0 ? -r : r);
}

// Owns one connection to the user's bus, closed when it goes out of scope.
class CUserBus {
public:
    ~CUserBus() { sd_bus_flush_close_unref(m_bus); }

    // Connects and checks that the user manager answers there, so nothing is written for a manager
    // that is not running. False with the reason in *reason.
    bool Open(std::string* reason) {
        int r = sd_bus_open_user(&m_bus);
        if (r < 0) {
            m_bus = nullptr;
            *reason = std::string("no user service manager (") + std::strerror(-r) + ")";
            return false;
        }
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
        char* version = nullptr;
        r = sd_bus_get_property_string(m_bus, kDestination, kObject, kManager, "Version", &error, &version);
        std::free(version);
        if (r < 0) {
            *reason = "no user service manager (" + ErrorText(error, r) + ")";
            sd_bus_error_free(&error);
            return false;
        }
        return true;
    }

    // EnableUnitFiles(files, runtime=false, force=true): replaces links a former install left.
    bool Enable(const std::string& unit, std::string* reason) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
        int r = sd_bus_call_method(m_bus, kDestination, kObject, kManager, "EnableUnitFiles", &error, nullptr,
                                   "asbb", 1, unit.c_str(), 0, 1);
        return Check(r, &error, "EnableUnitFiles", reason);
    }

    // DisableUnitFiles(files, runtime=false).
    bool Disable(const std::string& unit, std::string* reason) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
        int r = sd_bus_call_method(m_bus, kDestination, kObject, kManager, "DisableUnitFiles", &error,
                                   nullptr, "asb", 1, unit.c_str(), 0);
        return Check(r, &error, "DisableUnitFiles", reason);
    }

    bool Reload(std::string* reason) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
        int r = sd_bus_call_method(m_bus, kDestination, kObject, kManager, "Reload", &error, nullptr, "");
        return Check(r, &error, "Reload", reason);
    }

private:
    static bool Check(int r, sd_bus_error* error, const char* method, std::string* reason) {
        if (r < 0)
            *reason =
                std::string("the user service manager refused ") + method + " (" + ErrorText(*error, r) + ")";
        sd_bus_error_free(error);
        return r >= 0;
    }

    sd_bus* m_bus = nullptr;
};

}  // namespace

int RegisterService(const CCompanionContext& context) {
    (void)context;  // the unit names this executable and its folder, wherever it was started from
    std::string folder = UserUnitFolder();
    if (folder.empty()) return Fail("cannot find the user's unit folder (HOME and XDG_CONFIG_HOME unset)");
    std::string executable = ExecutablePath();
    std::string reason;
    std::optional<std::string> text = BuildUnitFileText(executable, DirName(executable), &reason);
    if (!text) return Fail(reason);

    CUserBus bus;
    if (!bus.Open(&reason)) return Fail(reason);

    std::string unitPath = folder + kUnitName;
    struct stat st {};
    bool existedBefore = lstat(unitPath.c_str(), &st) == 0;
    if (const int error = MakeFolders(folder, 0755))
        return Fail("cannot create " + folder + " (" + std::strerror(error) + ")");
    // The manager never reads half a unit, and a power cut never leaves an empty one.
    const AtomicWriteResult written = ReplaceFileAtomically(unitPath, *text, 0644);
    if (!written.ok()) return Fail("cannot write the unit file (" + written.Text() + ")");

    // Enabling by path also links the unit where the manager looks, should its unit folder differ.
    if (!bus.Enable(unitPath, &reason) || !bus.Reload(&reason)) {
        // A unit the manager never took must not stay behind as a half registration.
        if (!existedBefore) unlink(unitPath.c_str());
        return Fail(reason);
    }
    std::fprintf(stderr, "ArkelleService: %s installed and enabled\n", unitPath.c_str());
    std::fflush(stderr);
    return 0;
}

int UnregisterService(const CCompanionContext& context) {
    (void)context;
    std::string folder = UserUnitFolder();
    if (folder.empty()) return Fail("cannot find the user's unit folder (HOME and XDG_CONFIG_HOME unset)");
    std::string reason;
    CUserBus bus;
    if (!bus.Open(&reason)) return Fail(reason);

    std::string unitPath = folder + kUnitName;
    struct stat st {};
    bool present = lstat(unitPath.c_str(), &st) == 0;
    // With no unit file there is nothing to disable; the manager's complaint about that is no failure.
    if (!bus.Disable(kUnitName, &reason) && present) return Fail(reason);
    if (unlink(unitPath.c_str()) != 0 && errno != ENOENT)
        return Fail("cannot remove " + unitPath + " (" + std::strerror(errno) + ")");
    if (!bus.Reload(&reason)) return Fail(reason);
    std::fprintf(stderr, "ArkelleService: %s disabled and removed\n", unitPath.c_str());
    std::fflush(stderr);
    return 0;
}
