// How a conversion output comes into being: written under a hidden name of ours in its
// target folder, then put under its real name in one step once it is whole. A stopped
// or killed run therefore never leaves a part of a file under a real name, and what a
// killed run left behind is found by its name and removed by a later run.
#pragma once
#include <string>
#include <sys/types.h>

// A new hidden file beside target, ".<name>.tunemill-<pid>.<random><.ext>" (the real
// extension stays last: some writers choose their format by it), created empty with
// `mode` (before the umask). Empty, errno set, when it cannot be made.
std::string MakeTempOutput(const std::string& target, mode_t mode = 0666);
// Whether a file name is one MakeTempOutput makes, and the process it names.
bool ParseTempOutputName(const std::string& name, pid_t& pid);
// Removes the temporary outputs in folder that are ours (our user's plain files) and
// whose process has ended. Returns how many went.
int RemoveStaleTempOutputs(const std::string& folder);

enum class PLACE_RESULT { PLACED, EXISTS, FAILED };
// Gives made the name target without replacing anything: EXISTS when a file has that
// name (made stays), FAILED with errno set for any other refusal.
PLACE_RESULT PlaceNewOutput(const std::string& made, const std::string& target);
// A copy of the finished file `made` under a new hidden name beside target, for a target
// on another file system, where no rename reaches. Empty, errno set, when it could not
// be made whole (nothing of it is left then).
std::string CopyOutputBeside(const std::string& made, const std::string& target);
