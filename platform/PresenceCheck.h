#pragma once

// The writer half of the file-presence test, on a descriptor the caller opened read-only: true when
// no process holds the file open for writing (or, where no lease can be had, write-locks it).
bool HasNoWriter(int fd);
