#include "companion/JournalLog.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdlib>

#include "companion/CompanionHost.h"

namespace {

constexpr std::string_view kWarningEndings[] = {
    " Copy Failed",
    " Skipped, cannot be read",
    " Copy OK, but not recorded in database",
    " Copy Failed, the file changed while it was copied",
};

constexpr std::string_view kErrorBeginnings[] = {
    "Unable to read folder: ",
    "Unable to create dir: ",
    "Source folder not found: ",
    "Source folder is the backup folder, skipped: ",
    "Backup folder is not an absolute path: ",
    "Backup folder not found: ",
    "Unable to flush the backup folder to disk: ",
    "Exception occurs",
    "Please input a valid Directory",
    "Database error",
};

}  // namespace

ELogPriority PriorityOfRunLine(std::string_view line) {
    for (std::string_view ending : kWarningEndings)
        if (line.ends_with(ending)) return ELogPriority::Warning;
    for (std::string_view beginning : kErrorBeginnings)
        if (line.starts_with(beginning)) return ELogPriority::Error;
    return ELogPriority::Info;
}

bool IsJournalStream(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr || fd < 0) return false;
    std::uintmax_t device = 0, inode = 0;
    char end = 0;
    if (std::sscanf(stream, "%ju:%ju%c", &device, &inode, &end) != 2) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return static_cast<std::uintmax_t>(st.st_dev) == device &&
           static_cast<std::uintmax_t>(st.st_ino) == inode;
}

std::string LogRecord(std::string_view line, ELogPriority priority, bool journal) {
    const char prefix[] = {'<', static_cast<char>('0' + static_cast<int>(priority)), '>'};
    std::string record = journal ? std::string(prefix, sizeof prefix) : std::string();
    record.append(EscapeLogLine(line));
    record.push_back('\n');
    return record;
}

void WriteLogRecord(std::FILE* stream, std::string_view line, ELogPriority priority) {
    const std::string record = LogRecord(line, priority, IsJournalStream(fileno(stream)));
    std::fwrite(record.data(), 1, record.size(), stream);
    std::fflush(stream);
}
