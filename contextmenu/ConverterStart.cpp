/*
 * Checks a selection, starts the converter or the convert dialog with it, and gathers in a
 * CONVERTER_START what was sent, what was started and what the user should read. Both start
 * functions go through CheckConverterFiles and then Start, which adds to the notice the check may
 * have left. ExistingFiles and DialogArgumentFiles prepare file lists on their own and start
 * nothing.
 */
#include "contextmenu/ConverterStart.h"

#include "app/CommandLine.h"
#include "platform/core/Process.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unordered_set>

namespace {
const char* const kTooLong =
    "The selection is too long to hand to the converter at once. Select fewer files, "
    "or add their folder in the converter.";
const char* const kLeftOut =
    "These files were left out: the converter would read their names as other files.";
const char* const kNotFiles = "These were left out: they are not files that can be converted.";
const char* const kNotStarted = "The program could not be started:";
}  // namespace

bool CheckConverterFiles(int verb, const std::vector<std::string>& files, CONVERTER_START& result,
                         std::string& argument)
{
    // Clears what an earlier call left, so a refused selection returns with no files and a pid of
    // 0.
    result = CONVERTER_START();
    std::vector<std::string> leftOut;
    if (!BuildCommandArgument(verb, files, argument, leftOut)) {
        result.strNotice = kTooLong;
        return false;
    }
    if (!leftOut.empty()) {
        result.strNotice = kLeftOut;
        for (const std::string& f : leftOut)
            result.strNotice += "\n" + f;
    }
    // Matching is by name, so a left-out name that was selected twice is dropped both times; the
    // other files keep their order.
    const std::unordered_set<std::string> left(leftOut.begin(), leftOut.end());
    for (const std::string& f : files)
        if (!left.count(f))
            result.files.push_back(f);
    return !result.files.empty();
}

// On failure the message is appended after an empty line's break, so a list of left-out files
// already in the notice is kept.
static bool Start(const std::string& program, const std::vector<std::string>& args, CONVERTER_START& result)
{
    if (StartProcess(program, args, &result.pid))
        return true;
    result.pid = 0;
    if (!result.strNotice.empty())
        result.strNotice += "\n";
    result.strNotice += std::string(kNotStarted) + "\n" + program;
    return false;
}

bool StartConverter(const std::string& folder, int verb, const std::vector<std::string>& files,
                    CONVERTER_START& result)
{
    std::string argument;
    if (!CheckConverterFiles(verb, files, result, argument))
        return false;
    return Start(folder + CONVERTER_PROGRAM, {argument}, result);
}

bool StartConvertDialog(const std::string& folder, const std::vector<std::string>& files, CONVERTER_START& result)
{
    std::string argument;
    // The argument is built only for the check; the dialog gets each kept file as an argument of
    // its own.
    if (!CheckConverterFiles(VERB_CONVERT, files, result, argument))
        return false;
    return Start(folder + CONVERT_DIALOG_PROGRAM, result.files, result);
}

std::vector<std::string> ExistingFiles(const std::vector<std::string>& files, std::string& notice)
{
    std::vector<std::string> existing;
    notice.clear();
    for (const std::string& f : files) {
        struct stat st;
        // A folder passes stat, so it is given EISDIR to be reported like a real error. Since stat
        // follows links, a link to a missing file counts as missing.
        const int err = stat(f.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        if (!err) {
            existing.push_back(f);
            continue;
        }
        if (notice.empty())
            notice = kNotFiles;
        notice += "\n" + f + ": " + std::strerror(err);
    }
    return existing;
}

std::vector<std::string> DialogArgumentFiles(const std::vector<std::string>& args, const std::string& folder)
{
    // Adds a slash only where one is lacking: "a.mp3" in "/home" becomes "/home/a.mp3". With an
    // empty folder, relative names stay as they are.
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> files;
    for (const std::string& a : args)
        files.push_back(a.empty() || a[0] == '/' ? a : base + a);
    return files;
}
