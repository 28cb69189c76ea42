// A conversion output is a pending file (platform/core/PendingFile.h) in its target
// folder until its job has succeeded; this names the form of its hidden name for the
// places that meet one in a folder.
#pragma once
#include "platform/core/PendingFile.h"

// Whether a file name is that of a hidden output, and the process it names.
inline bool ParseTempOutputName(const std::string& name, pid_t& pid) { return ParseHiddenFileName(name, pid); }
