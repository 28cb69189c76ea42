// The program's own folder and the per-user data folder.
#pragma once
#include <string>

// Folder of the running executable, ending in "/".
void GetProgramFolder(std::string& out);
// $XDG_CONFIG_HOME/TunemillMp3WmaConverter/ (default ~/.config/...), ending in "/";
// created with its parents. False when it is not a folder and cannot be made one.
bool GetDataFolder(std::string& out);
// Creates a folder and its parents (private to the user unless mode says otherwise);
// true when it exists as a folder afterwards.
bool MakeFolders(const std::string& path, unsigned mode = 0700);
