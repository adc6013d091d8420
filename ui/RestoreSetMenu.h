#pragma once

#include <functional>

#include "ui/logic/RestoreWindow.h"

class QComboBox;

// Gives the restore window's date list its own menu: "Delete this backup set..." and "Keep this
// backup set" for the stamp shown. `onSetsChanged` is called after a set was deleted.
void AttachBackupSetMenu(QComboBox* dates, const CRestoreWindowContext& context,
                         std::function<void()> onSetsChanged);
