// Temporary files of the engine (pictures taken out of tags): private files named
// "Converter…" in the system temporary folder, removed when the process ends.
#pragma once
#include <string>

// Creates a new empty file readable only by this user; extension may be empty.
bool MakeEngineTempFile(const std::string& extension, std::string& path);
// Removes every file made so far (also done at exit).
void RemoveEngineTempFiles();
