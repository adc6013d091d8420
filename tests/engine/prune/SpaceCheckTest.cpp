#include <gtest/gtest.h>

#include "engine/prune/SpaceCheck.h"

namespace {}  // namespace
