#include <gtest/gtest.h>

#include "engine/prune/Prune.h"

namespace {}  // namespace
