#include "companion/CompanionHost.h"

#include <cstdint>
#include <utility>

#include "companion/JournalLog.h"
#include "engine/catalogue/CatalogueAway.h"
#include "platform/Utf8.h"

std::string EscapeLogLine(std::string_view line) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            // Valid UTF-8 stays as it is, except the C1 controls (U+0080..U+009F), which a terminal
            // may take as commands just as the C0 ones.
            char32_t cp = 0;
            const std::size_t length = DecodeUtf8(line, i, cp);
            if (length > 0 && cp > 0x9F) {
                out.append(line.substr(i, length));
                i += length;
                continue;
            }
            if (length > 0) {
                for (std::size_t k = 0; k < length; ++k) {
                    const auto b = static_cast<unsigned char>(line[i + k]);
                    out += "\\x";
                    out += kHex[b >> 4];
                    out += kHex[b & 0xF];
                }
                i += length;
                continue;
            }
        }
        ++i;
        switch (c) {
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte >= 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

CCompanionHost::CCompanionHost(std::string backupFolder, const std::vector<std::string>& patterns,
                               std::string cataloguePath, std::FILE* log)
    : m_strBackupFolder(std::move(backupFolder)), m_strCataloguePath(std::move(cataloguePath)), m_log(log) {
    m_entries.reserve(patterns.size());
    // ExtractTypePattern gives each pattern back from this form.
    for (const std::string& pattern : patterns) m_entries.push_back("(" + pattern + ")");
}

std::string CCompanionHost::BackupFolderText() {
    return m_strBackupFolder;
}

void CCompanionHost::ReadSourceFolders() {
    if (m_sourceFolders) return;
    m_sourceFolders.emplace();
    std::string reason;
    // A server that does not answer gives the copy kept from its last answer: the run copies them
    // and says why their rows wait.
    if (ReadSourceFoldersOrLocalCopy(m_strCataloguePath, *m_sourceFolders, &reason)) return;
    // None of them is backed up then; a list read only in part would pass over the rest unseen.
    m_sourceFolders->clear();
    m_sourceFoldersUnread = true;
    AddLogLine("Database error: the source folders could not be read from " + m_strCataloguePath + " (" +
               reason + ")");
}

bool CCompanionHost::SourceFoldersUnread() {
    ReadSourceFolders();
    return m_sourceFoldersUnread;
}

int CCompanionHost::SourceFolderCount() {
    ReadSourceFolders();
    return static_cast<int>(m_sourceFolders->size());
}

std::string CCompanionHost::SourceFolderAt(int row) {
    ReadSourceFolders();
    if (row < 0 || static_cast<std::size_t>(row) >= m_sourceFolders->size()) return {};
    return (*m_sourceFolders)[static_cast<std::size_t>(row)];
}

int CCompanionHost::TypeEntryCount() {
    return static_cast<int>(m_entries.size());
}

bool CCompanionHost::TypeEntryAt(int index, std::string& text) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) return false;
    text = m_entries[static_cast<std::size_t>(index)];
    return true;
}

CCompanionHost::~CCompanionHost() {
    // The run has ended: its lines are out before whatever the caller says next.
    FlushLogRecords();
}

void CCompanionHost::AddLogLine(const std::string& line) {
    // Queued: a run's per-file lines go out in batches, each line whole and in order.
    QueueLogRecord(m_log, line, PriorityOfRunLine(line));
}

void CCompanionHost::EnableInstallService(bool) {}

void CCompanionHost::ShowMessage(const std::string& text) {
    // The run shows a message only when it cannot go on.
    WriteLogRecord(m_log, text, ELogPriority::Error);
}

void CCompanionHost::StopServiceAndWait() {}

void CCompanionHost::RestartService() {}
