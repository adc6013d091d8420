#pragma once

// Signals that the program's own file and stream work can raise, and whose default action would end
// the process: SIGIO when a writer breaks the read lease of a presence test, SIGPIPE when standard
// error is a pipe nobody reads any more, SIGXFSZ when a copy passes the file-size limit. Each is set
// to be ignored where it still has its default action; a handler the program installed is kept.
// The calls then fail with an error (EPIPE, EFBIG) that the caller reports like any other.
// Each main() calls this once, first thing; the platform layer calls it itself before the work that
// can raise them, so a program that forgets is still safe. Cheap after the first call.
void KeepFileSignalsHarmless();
