// The module the file manager loads: its entry points, the types it registers and
// what it keeps for the life of the process.
#pragma once
#include <string>

#include <sys/types.h>

// The real path of this library (links resolved); the converter lives in its folder.
extern std::string g_strModulePath;
// The mark of the Convert item: menuvane.png beside the library, empty when missing.
extern std::string g_strMenuIcon;

// Reaps a started program when it ends, in the host's main loop.
void WatchChild(pid_t pid);
// Tells the user something the module cannot show in a window of its own: a desktop
// notification through the host application, and the host's log.
void ShowNotice(const std::string& text);
