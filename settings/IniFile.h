#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// An INI file read and written with the rules of the Windows profile functions
// (see the rules in the project's INI notes): case-insensitive names, trimmed keys and values,
// one pair of quotes removed, first section and first key win, CRLF/LF/CR line ends.

// GetPrivateProfileString: the value of `key` in `section`, cut to bufferSize - 1 characters, or
// `def` with its trailing spaces cut (and also cut to the buffer) when the file, section or key is
// absent or the key name is empty.
std::string ReadIniString(const std::string& file, std::string_view section, std::string_view key,
                          std::string_view def, std::size_t bufferSize);

// WritePrivateProfileString: creates the file and the section as needed, replaces the key's line or
// inserts it after the section's last key line, keeps every other line byte for byte and replaces
// the file atomically. False when it could not be written (nothing is lost then).
// Texts that could not be read back as written are refused: a line end or a zero byte anywhere, an
// empty key, "=" in a key, "]" in a section name. A value with white space or a pair of quotes at its
// ends is written in quotes, so that it reads back unchanged.
bool WriteIniString(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view value);

// Several reads from one copy of the file (the type list reads many keys in a row).
// Loads the file's bytes; 0 on success, else the errno (ENOENT for a missing file). A file that is
// not a regular file cannot be read.
int LoadIniFile(const std::string& file, std::string& bytes);
// ReadIniString over bytes already loaded.
std::string ReadIniText(std::string_view bytes, std::string_view section, std::string_view key,
                        std::string_view def, std::size_t bufferSize);
