#include "companion/JournalLog.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdlib>

#include "companion/CompanionHost.h"
#include "engine/run/RunTexts.h"

ELogPriority PriorityOfLevel(ERunTextLevel level) {
    switch (level) {
        case ERunTextLevel::Error:
            return ELogPriority::Error;
        case ERunTextLevel::Warning:
            return ELogPriority::Warning;
        case ERunTextLevel::Notice:
            return ELogPriority::Notice;
        case ERunTextLevel::Info:
            break;
    }
    return ELogPriority::Info;
}

ELogPriority PriorityOfRunLine(std::string_view line, ELogPriority otherwise) {
    const std::optional<ERunTextLevel> level = LevelOfRunLine(line);
    return level ? PriorityOfLevel(*level) : otherwise;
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
