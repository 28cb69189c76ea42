#include "app/CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

int g_nCommandVerb = VERB_NONE;

namespace {
constexpr size_t kPathMax = 4096;
const char* const kVerbs[] = {"convert", "edittag", "album", "artist", "genre", "track", "year", "coverimage"};

bool IsFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder relative paths start from, ending in "/"; "/" when it cannot be known.
std::string WorkingFolder()
{
    std::vector<char> buf(kPathMax);
    std::string folder = getcwd(buf.data(), buf.size()) ? buf.data() : "/";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}
}  // namespace

int ParseCommandLine(const std::string& argument, std::string& files)
{
    int verb = VERB_NONE;
    size_t bar = argument.find('|');
    if (bar != std::string::npos && bar > 0) {
        std::string word = argument.substr(0, bar);
        for (int i = 0; i < 8; ++i)
            if (word == kVerbs[i])
                verb = i + 1;
        files = argument.substr(bar + 1);
    } else {
        files = argument;
    }
    return verb;
}

std::vector<std::string> SplitCommandFiles(const std::string& files)
{
    std::string folder = WorkingFolder();
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t bar = files.find('|'); bar != std::string::npos; bar = files.find('|', start)) {
        pieces.push_back(files.substr(start, bar - start));
        start = bar + 1;
    }

    std::vector<std::string> out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].empty())
            continue;
        // The longest run of pieces that names an existing file wins.
        size_t last = i;
        // A relative path starts from the working folder.
        const std::string first = (pieces[i][0] == '/' ? std::string() : folder) + pieces[i];
        std::string joined = first;
        std::string best = IsFile(joined) ? joined : std::string();
        for (size_t j = i + 1; j < pieces.size() && joined.size() < kPathMax; ++j) {
            joined += "|" + pieces[j];
            // Longer runs lie in this folder or below it: once it is missing, none can exist.
            // Without this a long list costs a stat for every run of pieces.
            if (pieces[j].find('/') != std::string::npos && !IsFolder(joined.substr(0, joined.rfind('/') + 1)))
                break;
            if (IsFile(joined)) {
                best = joined;
                last = j;
            }
        }
        out.push_back(best.empty() ? first : best);
        i = last;
    }
    return out;
}

std::vector<std::string> CommandFiles(const std::string& files)
{
    if (!files.empty() && files.find('|') == std::string::npos)
        return SplitCommandFiles(files + "|");
    return SplitCommandFiles(files);
}

const char* GetVerbWord(int verb) { return verb >= VERB_CONVERT && verb <= VERB_COVERIMAGE ? kVerbs[verb - 1] : nullptr; }

namespace {
std::string JoinCommandFiles(const std::vector<std::string>& files)
{
    std::string text;
    for (const std::string& f : files)
        text += f + "|";
    return text;
}
}  // namespace

bool BuildCommandArgument(int verb, const std::vector<std::string>& files, std::string& argument,
                          std::vector<std::string>& leftOut)
{
    argument.clear();
    leftOut.clear();
    const char* word = GetVerbWord(verb);
    if (!word)
        return false;
    std::string text = JoinCommandFiles(files);
    if (std::string(word).size() + 1 + text.size() > MAX_COMMAND_ARGUMENT)
        return false;

    if (SplitCommandFiles(text) != files) {
        // Rare: add the files one by one and keep each that still reads back as itself.
        std::vector<std::string> kept;
        for (const std::string& f : files) {
            kept.push_back(f);
            if (SplitCommandFiles(JoinCommandFiles(kept)) != kept) {
                kept.pop_back();
                leftOut.push_back(f);
            }
        }
        text = JoinCommandFiles(kept);
    }
    argument = std::string(word) + "|" + text;
    return true;
}
