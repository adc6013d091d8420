#pragma once

#include <string>
#include <string_view>

// The one helper that builds paths: appends "/" only when it is missing.
// An empty path stays empty (there is nothing to append a separator to).
std::string WithTrailingSlash(std::string path);

// folder + "/" (when missing) + name.
std::string JoinPath(std::string_view folder, std::string_view name);

// Everything after the last "/" (the whole text when there is none).
std::string BaseName(std::string_view path);

// Everything up to and including the last "/" (empty when there is none).
std::string DirName(std::string_view path);

// `path` with runs of "/" made one and "." components dropped ("/home//me/./docs/" gives
// "/home/me/docs/"); a trailing "/" stays. ".." is kept: what it means depends on links.
std::string PlainPath(std::string_view path);

// Whether `name` can only name one entry of a folder: not empty, not "." or "..", no "/" and no NUL
// byte. What a set, a type folder or a copy read from a backup disk may be called.
bool IsPlainName(std::string_view name);
