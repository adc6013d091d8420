#pragma once

// The writer half of the file-presence test, on a descriptor the caller opened read-only: true when
// no process holds the file open for writing (or, where no lease can be had, write-locks it).
// With `keepLease`, a lease that was granted stays until `fd` is closed (closing gives it back), so a
// short copy that follows costs no call to give it back; a writer that opens the file meanwhile
// waits for that close.
bool HasNoWriter(int fd, bool keepLease = false);
