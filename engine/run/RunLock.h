#pragma once

// The run lock: one process-wide flag, held while a backup run is under way. Backup Now takes it on
// the window's thread; the run's worker releases it at each of its ends. Nobody waits on it.

// True while a run is under way.
bool IsRunLockHeld();
// Takes the lock when it is free. False (and nothing changed) when it is held already.
bool TakeRunLock();
// Gives the lock back; harmless when it is not held.
void ReleaseRunLock();
