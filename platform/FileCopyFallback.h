#pragma once

#include <string>

#include "platform/FileOps.h"

// The two copies as they run on a file system without unnamed files (O_TMPFILE): the data goes to
// a hidden temporary name beside the target instead. Exposed so that path can be tested anywhere.
CopyResult CopyFileNoReplaceViaHiddenName(const std::string& source, const std::string& target);
CopyResult CopyFileReplaceViaHiddenName(const std::string& source, const std::string& target);
