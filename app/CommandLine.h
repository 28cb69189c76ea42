// The converter's command line: one argument made of a verb, "|", then each file
// followed by "|". The context-menu extension builds it.
#pragma once
#include <string>
#include <vector>

enum CommandVerb {
    VERB_NONE = 0, VERB_CONVERT = 1, VERB_EDITTAG = 2, VERB_ALBUM = 3, VERB_ARTIST = 4,
    VERB_GENRE = 5, VERB_TRACK = 6, VERB_YEAR = 7, VERB_COVERIMAGE = 8,
};

// The verb of this run; set once before the main window exists.
extern int g_nCommandVerb;

// Splits the first program argument into its verb (returned) and the file text.
int ParseCommandLine(const std::string& argument, std::string& files);

// The files of the file text. Each file is ended by "|"; a piece after the last "|" is
// not a file. Relative paths start from the working folder, and when pieces joined
// again by "|" name an existing file, that file is meant: a name holding "|" never turns
// into other files. A file that does not exist is kept, for its adding to report it.
std::vector<std::string> SplitCommandFiles(const std::string& files);

// The files of the program's argument after its verb: a plain path without any "|"
// (what launchers pass) is that one file.
std::vector<std::string> CommandFiles(const std::string& files);

// One argument may hold at most this many bytes on Linux (its limit less the ending zero).
constexpr size_t MAX_COMMAND_ARGUMENT = 128 * 1024 - 1;

// The verb word of verb 1 to 8 ("convert" ... "coverimage"); nullptr for others.
const char* GetVerbWord(int verb);

// Builds the argument for a verb and its files: the verb, "|", then each file followed
// by "|". It is read back with SplitCommandFiles, and a file that would not come back
// as itself (a name holding "|" whose pieces name another file) is left out and listed
// in leftOut. False, and argument empty, when it would exceed MAX_COMMAND_ARGUMENT.
bool BuildCommandArgument(int verb, const std::vector<std::string>& files, std::string& argument,
                          std::vector<std::string>& leftOut);
