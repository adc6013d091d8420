#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace companiontest {

// Standard error into the file `path` for the life of the object, with JOURNAL_STREAM naming it, as
// when the service manager connects standard error to the journal: every record carries its "<N>".
class CJournalCapture {
public:
    explicit CJournalCapture(std::string path) : m_path(std::move(path)) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        struct stat st {};
        ::fstat(2, &st);
        ::setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
    }
    ~CJournalCapture() { Stop(); }
    CJournalCapture(const CJournalCapture&) = delete;
    CJournalCapture& operator=(const CJournalCapture&) = delete;

    // Standard error as it was; the records written so far, one a line.
    std::vector<std::string> Stop() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
            ::unsetenv("JOURNAL_STREAM");
        }
        std::vector<std::string> lines;
        const std::string text = testsupport::ReadFile(m_path);
        for (std::size_t from = 0, end; from < text.size(); from = end + 1) {
            end = text.find('\n', from);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(from, end - from));
        }
        return lines;
    }

private:
    std::string m_path;
    int m_saved = -1;
};

}  // namespace companiontest
