#include "engine/FileRecord.h"
