#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "engine/run/RunTexts.h"

// The journal's priorities that the service's lines carry (syslog levels): failures are errors,
// files a run could not back up warnings, the rest information, so that the journal's filter for
// warnings shows exactly the problems.
enum class ELogPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// The journal's priority of each level of the run's texts.
ELogPriority PriorityOfLevel(ERunTextLevel level);

// The priority of a line made with one of the run's texts (kRunTexts): a file the run could not back
// up is a warning; a folder, the catalogue, the manifest or the backup folder it could not use, an
// error; progress, information. `otherwise` for a line made with none of them.
ELogPriority PriorityOfRunLine(std::string_view line, ELogPriority otherwise = ELogPriority::Info);

// Whether descriptor `fd` is the stream the service manager connected to the journal: the manager
// names that stream's device and inode in JOURNAL_STREAM. Elsewhere (a terminal, a file) the lines
// stay without prefixes.
bool IsJournalStream(int fd);

// One record: the line escaped as EscapeLogLine does, behind the "<N>" priority prefix the journal
// reads when `journal` is set, and a newline.
std::string LogRecord(std::string_view line, ELogPriority priority, bool journal);

// Writes the record to `stream` in one write and flushes it, so lines of two threads never mix. The
// queued records go first, so the lines keep their order.
void WriteLogRecord(std::FILE* stream, std::string_view line, ELogPriority priority);

// Queues the record for `stream`: a run's per-file lines would cost a write each. The queued records go
// out whole, in order, in one write once 64 KiB are gathered, 100 ms after the oldest of them, before
// any record WriteLogRecord writes, on FlushLogRecords and when the process exits.
void QueueLogRecord(std::FILE* stream, std::string_view line, ELogPriority priority);

// Writes the queued records now.
void FlushLogRecords();
