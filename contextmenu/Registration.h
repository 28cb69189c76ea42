// Hooking the context menu into the file manager: a link named after the module in
// the file manager's extension folder, pointing at the real library.
#pragma once
#include <string>

inline constexpr const char* MODULE_FILE_NAME = "libmenuvane.so";

// Places (or replaces) the link in one step; on failure nothing is left and error
// says why. A folder that cannot be written gives the access-denied text.
bool RegisterServer(const std::string& extensionDir, const std::string& library, std::string& error);
// Removes the link; a missing link is no error.
bool UnregisterServer(const std::string& extensionDir, std::string& error);
