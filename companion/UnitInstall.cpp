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
        sd_bus_error error = SD_BUS_ERROR_NULL;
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
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(m_bus, kDestination, kObject, kManager, "EnableUnitFiles", &error, nullptr,
                                   "asbb", 1, unit.c_str(), 0, 1);
        return Check(r, &error, "EnableUnitFiles", reason);
    }

    // DisableUnitFiles(files, runtime=false).
    bool Disable(const std::string& unit, std::string* reason) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(m_bus, kDestination, kObject, kManager, "DisableUnitFiles", &error,
                                   nullptr, "asb", 1, unit.c_str(), 0);
        return Check(r, &error, "DisableUnitFiles", reason);
    }

    bool Reload(std::string* reason) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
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

// mkdir -p with mode 0755 (less the umask).
bool MakeFolders(const std::string& folder) {
    std::string path;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        path = folder.substr(0, pos);
        if (path.empty()) continue;
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes `text` to `path` through a temporary file in the same folder and a rename, so the manager
// never reads half a unit.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* reason) {
    std::string temp = DirName(path) + "." + BaseName(path) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *reason = "cannot write the unit file in " + DirName(path) + " (" + std::strerror(errno) + ")";
        return false;
    }
    bool ok = fchmod(fd, 0644) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    int savedErrno = errno;
    if (ok && fsync(fd) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        *reason = "cannot write " + path + " (" + std::strerror(savedErrno) + ")";
        return false;
    }
    int dirFd = open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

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
    if (!MakeFolders(folder)) return Fail("cannot create " + folder + " (" + std::strerror(errno) + ")");
    if (!WriteFileAtomically(unitPath, *text, &reason)) return Fail(reason);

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
