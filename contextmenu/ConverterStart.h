// Starting the converter (or the convert dialog) from the folder that holds the
// context-menu module: the command and the selected files go as separate bytes,
// never through a shell.
#pragma once
#include <string>
#include <vector>

#include <sys/types.h>

inline constexpr const char* CONVERTER_PROGRAM = "TunemillConverter";
inline constexpr const char* CONVERT_DIALOG_PROGRAM = "menuvane-convert";

struct CONVERTER_START {
    std::vector<std::string> files;  // the files the started program receives
    std::string strNotice;           // what the user should be told, empty when all went well
    pid_t pid = 0;                   // the started program, 0 when nothing was started
};

// Checks the files for the converter's argument of verb (CommandVerb): files whose
// names the converter would not read back as themselves are left out, and a selection
// too long for one argument gives nothing. result.files holds what may be sent.
bool CheckConverterFiles(int verb, const std::vector<std::string>& files, CONVERTER_START& result,
                         std::string& argument);

// Starts folder + CONVERTER_PROGRAM with the one argument of verb and files.
bool StartConverter(const std::string& folder, int verb, const std::vector<std::string>& files,
                    CONVERTER_START& result);

// Starts folder + CONVERT_DIALOG_PROGRAM with the files as its arguments, after the
// same check; the dialog then starts the converter.
bool StartConvertDialog(const std::string& folder, const std::vector<std::string>& files, CONVERTER_START& result);

// The files that exist and are not folders, in order; the others are left out and named
// in notice, each with its reason, so the convert dialog asks nothing for them.
std::vector<std::string> ExistingFiles(const std::vector<std::string>& files, std::string& notice);

// The convert dialog program's arguments as files: every argument is a file name (none
// is an option), and a relative one starts from folder, the working folder.
std::vector<std::string> DialogArgumentFiles(const std::vector<std::string>& args, const std::string& folder);
