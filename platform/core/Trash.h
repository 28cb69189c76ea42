// The desktop's trash, laid out as freedesktop.org defines it: a file
// goes into the trash of its own volume (the user's home trash when it is on the same
// volume, else the volume's .Trash/$uid or .Trash-$uid), next to a .trashinfo record
// that lets a file manager put it back. Files are moved, never copied.
#pragma once
#include <string>

// Moves the file or folder at path into its trash; false, with the file left where it
// was, when no trash on its volume can take it.
bool MoveToTrash(const std::string& path);

// The trash folder (holding files/ and info/) that path would go to, made when missing;
// empty when there is none.
std::string GetTrashFolderFor(const std::string& path);

// The user's home trash: $XDG_DATA_HOME/Trash (default ~/.local/share/Trash).
std::string GetHomeTrashFolder();
