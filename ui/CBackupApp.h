#pragma once

// The application: shows the main window modally and ends when it closes.
class CBackupApp {
public:
    // Runs the main window; the program's exit status.
    int InitInstance();
};
