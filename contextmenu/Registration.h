// Hooking the context menu into the file manager: a link named after the module in
// the file manager's extension folder, pointing at the real library.
#pragma once
#include <string>

inline constexpr const char* MODULE_FILE_NAME = "libmenuvane.so";

// Places the link, or replaces one this tool made, in one step; on failure nothing is
// left and error says why. Anything else under the module's name is left in place and
// refused. A folder that cannot be written gives the access-denied text.
bool RegisterServer(const std::string& extensionDir, const std::string& library, std::string& error);
// Removes the link this tool made; removed tells whether there was one. A missing link
// is no error; anything else under the module's name is left in place and refused.
bool UnregisterServer(const std::string& extensionDir, std::string& error, bool& removed);
