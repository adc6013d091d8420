#pragma once

#include <optional>
#include <string>
#include <string_view>

// How much a line of the run's log matters to whoever reads it later (the journal's priorities): a
// file the run could not back up is a warning; a folder, the catalogue, the manifest or the backup
// folder it could not use, an error; progress, information.
enum class ERunTextLevel { Info, Notice, Warning, Error };

// Where a text stands in the lines made with it.
enum class ERunTextPlace {
    Whole,      // the line is the text
    Ending,     // a source path, then the text
    Beginning,  // the text, then what it is about
    Inside,     // the text stands between what it is about and why
};

struct CRunText {
    std::string_view text;
    ERunTextPlace place;
    ERunTextLevel level;

    // The text as a line, or the start of one.
    std::string str() const { return std::string(text); }
};

// The lines of a copy, after its source path.
inline constexpr CRunText kRunCopyOk{" Copy OK, save info into database", ERunTextPlace::Ending,
                                     ERunTextLevel::Info};
inline constexpr CRunText kRunCopyFailed{" Copy Failed", ERunTextPlace::Ending, ERunTextLevel::Warning};
inline constexpr CRunText kRunCannotRead{" Skipped, cannot be read", ERunTextPlace::Ending,
                                         ERunTextLevel::Warning};
inline constexpr CRunText kRunNotRecorded{" Copy OK, but not recorded in database", ERunTextPlace::Ending,
                                          ERunTextLevel::Warning};
inline constexpr CRunText kRunChanged{" Copy Failed, the file changed while it was copied",
                                      ERunTextPlace::Ending, ERunTextLevel::Warning};

// The run's steps.
inline constexpr CRunText kRunAccessSet{"Access 2000 set", ERunTextPlace::Whole, ERunTextLevel::Info};
inline constexpr CRunText kRunStarting{"Starting.... , checking if backup service is running... please wait",
                                       ERunTextPlace::Whole, ERunTextLevel::Info};
inline constexpr CRunText kRunConnected{"Database connected", ERunTextPlace::Whole, ERunTextLevel::Info};
inline constexpr CRunText kRunRecovered{"Recovered ", ERunTextPlace::Beginning, ERunTextLevel::Info};
inline constexpr CRunText kRunRestarting{"Restarting service", ERunTextPlace::Whole, ERunTextLevel::Info};
inline constexpr CRunText kRunComplete{"Backup Complete", ERunTextPlace::Whole, ERunTextLevel::Info};
inline constexpr CRunText kRunStopped{"Backup stopped before the end", ERunTextPlace::Whole,
                                      ERunTextLevel::Notice};

// What the run could not use.
// "Catalogue server unreachable: <why>; the rows will be recorded at the next run", said once.
inline constexpr CRunText kRunServerAway{"Catalogue server unreachable: ", ERunTextPlace::Beginning,
                                         ERunTextLevel::Warning};
inline constexpr std::string_view kRunRowsLater = "; the rows will be recorded at the next run";
inline constexpr CRunText kRunNotStarted{"Backup not started: ", ERunTextPlace::Beginning,
                                         ERunTextLevel::Error};
inline constexpr CRunText kRunNoDirectory{"Please input a valid Directory", ERunTextPlace::Whole,
                                          ERunTextLevel::Error};
inline constexpr CRunText kRunException{"Exception occurs", ERunTextPlace::Whole, ERunTextLevel::Error};
inline constexpr CRunText kRunNotAbsolute{"Backup folder is not an absolute path: ", ERunTextPlace::Beginning,
                                          ERunTextLevel::Error};
inline constexpr CRunText kRunBackupFolderNotFound{"Backup folder not found: ", ERunTextPlace::Beginning,
                                                   ERunTextLevel::Error};
inline constexpr CRunText kRunSourceNotFound{"Source folder not found: ", ERunTextPlace::Beginning,
                                             ERunTextLevel::Error};
inline constexpr CRunText kRunSourceIsBackup{
    "Source folder is the backup folder, skipped: ", ERunTextPlace::Beginning, ERunTextLevel::Error};
inline constexpr CRunText kRunUnreadFolder{"Unable to read folder: ", ERunTextPlace::Beginning,
                                           ERunTextLevel::Error};
inline constexpr CRunText kRunCreateDir{"Unable to create dir: ", ERunTextPlace::Beginning,
                                        ERunTextLevel::Error};
inline constexpr CRunText kRunManifestFailed{"Unable to write the manifest: ", ERunTextPlace::Beginning,
                                             ERunTextLevel::Error};
inline constexpr CRunText kRunFlushFailed{
    "Unable to flush the backup folder to disk: ", ERunTextPlace::Beginning, ERunTextLevel::Error};
// "Backup folder is full: 12 files not copied": the copying ended at the first copy the disk had no
// room for, instead of one failure line for each file after it.
inline constexpr CRunText kRunBackupFull{"Backup folder is full: ", ERunTextPlace::Beginning,
                                         ERunTextLevel::Error};

// Every text above, and the lines that others write into the run's log or beside it: the
// recovery's, the rebuild's and the check's (each of their failures begins "Unable to "), the
// companion host's and the companion's switches'. A line is looked up whole first, then by its
// ending, its beginning and what stands inside, so a source path that happens to begin like a
// text of its own is still read by its ending.
inline constexpr CRunText kRunTexts[] = {
    kRunCopyOk,
    kRunCopyFailed,
    kRunCannotRead,
    kRunNotRecorded,
    kRunChanged,
    kRunAccessSet,
    kRunStarting,
    kRunConnected,
    kRunRecovered,
    kRunRestarting,
    kRunComplete,
    kRunStopped,
    kRunNotStarted,
    kRunServerAway,
    kRunNoDirectory,
    kRunException,
    kRunNotAbsolute,
    kRunBackupFolderNotFound,
    kRunSourceNotFound,
    kRunSourceIsBackup,
    kRunUnreadFolder,
    kRunCreateDir,
    kRunManifestFailed,
    kRunFlushFailed,
    kRunBackupFull,
    // The recovery's, the rebuild's and the check's failures (a catalogue, a folder, a manifest).
    {"Unable to ", ERunTextPlace::Beginning, ERunTextLevel::Error},
    // A manifest's line that names no copy, or one that could not be used.
    {"Copy not found, no row made: ", ERunTextPlace::Beginning, ERunTextLevel::Warning},
    {" skipped, ", ERunTextPlace::Inside, ERunTextLevel::Warning},
    {"No manifest in ", ERunTextPlace::Beginning, ERunTextLevel::Warning},
    // The check's findings.
    {"Missing: ", ERunTextPlace::Beginning, ERunTextLevel::Warning},
    {"Damaged: ", ERunTextPlace::Beginning, ERunTextLevel::Warning},
    {"No manifest line, not checked: ", ERunTextPlace::Beginning, ERunTextLevel::Warning},
    {"No manifest, not checked: ", ERunTextPlace::Beginning, ERunTextLevel::Warning},
    {"No backup set ", ERunTextPlace::Beginning, ERunTextLevel::Error},
    // What the check leaves for later or tidies up: nothing wrong with the sets.
    {"A run is writing the backup set ", ERunTextPlace::Beginning, ERunTextLevel::Notice},
    {"Removed ", ERunTextPlace::Beginning, ERunTextLevel::Notice},
    // The companion host: the source folders could not be read from the catalogue.
    {"Database error", ERunTextPlace::Beginning, ERunTextLevel::Error},
    // The companion's switches say so when they cannot do their work.
    {"ArkelleService: ", ERunTextPlace::Beginning, ERunTextLevel::Error},
};

// The level of a line made with one of kRunTexts; nullopt for a line made with none.
std::optional<ERunTextLevel> LevelOfRunLine(std::string_view line);
