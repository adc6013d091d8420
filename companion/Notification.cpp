/*
 * Words the service's desktop notifications and sends them over D-Bus. The texts are first built
 * as raw bytes from a run's summary or a missed slot; sending then opens a bus connection, asks
 * the server whether it reads markup, escapes the text to suit the answer and calls Notify. Asking
 * has to come before the body is put together. No connection or server answer is kept between two
 * notifications.
 */
#include "companion/Notification.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>

#include "companion/CompanionHost.h"
#include "service/BusHandles.h"
#include "settings/Schedule.h"

namespace {

constexpr const char* kDestination = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Quillarc Backup";
constexpr const char* kIconName = "quillarc-backup";
// A server that does not answer must not hold up the schedule for long.
constexpr std::uint64_t kCallTimeoutUsec = 5 * 1000 * 1000;

// The server's own message is preferred. Without one, r must be the negative errno that sd-bus
// calls return, hence the sign change.
std::string Reason(const char* what, int r, const sd_bus_error& error) {
    std::string reason = what;
    reason += ": ";
    reason += sd_bus_error_is_set(&error) && error.message ? error.message : std::strerror(-r);
    return reason;
}

// With an address the connection is built by hand: address and bus-client mode must be set before
// sd_bus_start. A step that fails after sd_bus_new leaves *bus set, so the caller holds the
// half-made connection even on an error.
int OpenBus(const std::string& address, sd_bus** bus) {
    if (address.empty()) return sd_bus_open_user(bus);
    int r = sd_bus_new(bus);
    if (r < 0) return r;
    if ((r = sd_bus_set_address(*bus, address.c_str())) < 0 || (r = sd_bus_set_bus_client(*bus, 1)) < 0 ||
        (r = sd_bus_start(*bus)) < 0)
        return r;
    return 0;
}

// Whether the server reads markup in bodies; a server that cannot say is taken to show plain text.
bool ReadsBodyMarkup(sd_bus* bus) {
    BusError error;
    BusMessage reply;
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, kDestination, kPath, kInterface, "GetCapabilities") < 0)
        return false;
    BusMessage request{call};
    if (sd_bus_call(bus, request.message, kCallTimeoutUsec, &error.error, &reply.message) < 0) return false;
    char** capabilities = nullptr;
    if (sd_bus_message_read_strv(reply.message, &capabilities) < 0) return false;
    bool markup = false;
    // sd-bus allocates the array and its strings for the caller to free, so the loop runs on after
    // a match. The pointer may be null for an empty list.
    for (char** c = capabilities; c && *c; ++c) {
        if (std::strcmp(*c, "body-markup") == 0) markup = true;
        std::free(*c);
    }
    std::free(capabilities);
    return markup;
}

std::string Plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Why a run that never got to copying did not.
std::string WhyNotRun(const CBackupRunSummary& summary) {
    // The first flag that is set wins, and with none set the catalogue is the reason left. Meant
    // for a summary whose Ran() is false.
    if (summary.noSourceFolder) return "No source folder to back up.";
    if (summary.sourceFoldersUnread) return "The source folders could not be read from the catalogue.";
    if (summary.backupFolderUnusable) return "The backup folder is missing or not an absolute path.";
    if (summary.outOfSpace) return "There is not enough space in the backup folder for the copies.";
    return "The catalogue could not be opened.";
}

}  // namespace

std::string NotificationText(const std::string& name, bool markup) {
    const std::string escaped = EscapeLogLine(name);
    if (!markup) return escaped;
    std::string out;
    // One pass over the escaped text, so the ampersand that an entity brings in is not escaped
    // again.
    for (const char c : escaped) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

CNotification ProblemNotification(const CBackupRunSummary& summary) {
    CNotification n;
    if (!summary.Ran()) {
        n.summary = "Backup did not run";
        n.bodyLines = {WhyNotRun(summary)};
        return n;
    }
    const std::int64_t problems = summary.Problems();
    n.summary = "Backup finished with " + Plural(problems, "problem", "problems");
    n.bodyLines = summary.problemNames;
    const auto named = static_cast<std::int64_t>(summary.problemNames.size());
    // Problems() can exceed the number of names kept: 9 problems with 5 names end in "and 4 more".
    if (problems > named) n.bodyLines.push_back("and " + std::to_string(problems - named) + " more");
    return n;
}

CNotification CatchUpNotification(TimeSeconds missedSlot) {
    return {"A missed backup is being made up",
            {"The backup due at " + FormatLocalTime(missedSlot, "%Y-%m-%d %H:%M:%S") + " runs now."}};
}

bool SendDesktopNotification(const CNotification& notification, const std::string& busAddress,
                             std::string* error) {
    auto fail = [error](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    BusConnection bus;
    const int opened = OpenBus(busAddress, &bus.bus);
    if (opened < 0) return fail(std::string("no session bus: ") + std::strerror(-opened));
    // A server that reads markup would take a "<" in a file name for a tag.
    const bool markup = ReadsBodyMarkup(bus.bus);
    std::string body;
    // Each line is escaped before joining; done afterwards, the escaping would also take the
    // newlines between the lines for control characters.
    for (const std::string& line : notification.bodyLines) {
        if (!body.empty()) body += '\n';
        body += NotificationText(line, markup);
    }

    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus.bus, &call, kDestination, kPath, kInterface, "Notify");
    BusMessage request{call};
    BusError busError;
    if (r < 0) return fail(Reason("cannot make the notification", r, busError.error));
    // Markup is allowed in the body alone, so entities in the summary would show as typed.
    const std::string summary = NotificationText(notification.summary, false);
    // The arguments follow the signature: application name, id 0 for a new notification rather
    // than a replacement, icon, summary, body, the two arrays, and -1 to leave the display time to
    // the server. An array takes its element count first, so each 0 stands for a whole empty
    // array.
    r = sd_bus_message_append(request.message, "susssasa{sv}i", kAppName, std::uint32_t{0}, kIconName,
                              summary.c_str(), body.c_str(), 0, 0, std::int32_t{-1});
    if (r < 0) return fail(Reason("cannot make the notification", r, busError.error));
    BusMessage reply;
    // This call has its own timeout besides the one for GetCapabilities, so a silent server can
    // take about ten seconds in the two together.
    r = sd_bus_call(bus.bus, request.message, kCallTimeoutUsec, &busError.error, &reply.message);
    if (r < 0) return fail(Reason("the notification server did not take it", r, busError.error));
    return true;
}
