#include "companion/CompanionRun.h"
