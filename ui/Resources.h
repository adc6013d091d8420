#pragma once

// Pictures compiled into the program (res/quillarc.qrc).
inline constexpr const char* kBackgroundPath = ":/quillarc/background.png";
inline constexpr const char* kIconPath = ":/quillarc/quillarc.png";
