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
// A run of pieces joined again by "|", as SplitCommandFiles takes them on from a first
// piece: piece by piece while the joined name can still lie in an existing folder.
struct PIECE_RUN {
    std::string joined;
    bool open = true;  // later pieces may still join it

    // Joins the next piece; true when the run up to it names an existing file.
    bool Add(const std::string& piece)
    {
        if (!open || joined.size() >= kPathMax) {
            open = false;
            return false;
        }
        joined += "|" + piece;
        // Longer runs lie in this folder or below it: once it is missing, none can exist.
        // Without this a long list costs a stat for every run of pieces.
        if (piece.find('/') != std::string::npos && !IsFolder(joined.substr(0, joined.rfind('/') + 1))) {
            open = false;
            return false;
        }
        return IsFile(joined);
    }
};

// The text cut at every "|".
std::vector<std::string> Pieces(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', start)) {
        pieces.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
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
        PIECE_RUN run{first};
        std::string best = IsFile(first) ? first : std::string();
        for (size_t j = i + 1; j < pieces.size() && run.open; ++j) {
            if (run.Add(pieces[j])) {
                best = run.joined;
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
        // The kept files read back as themselves; a new file changes that only when the
        // run of pieces of a kept one, still open at the end, takes in one of its pieces.
        // So only those few runs go on with it, and the check stays linear in the selection.
        std::vector<std::string> kept;
        std::vector<PIECE_RUN> open;
        for (const std::string& f : files) {
            const std::vector<std::string> pieces = Pieces(f);
            bool keep = !f.empty() && f[0] == '/';
            std::vector<PIECE_RUN> runs = open;
            for (PIECE_RUN& run : runs)
                for (size_t j = 0; keep && run.open && j < pieces.size(); ++j)
                    keep = !run.Add(pieces[j]);
            // Its own pieces: one run that names the whole file (one piece always does).
            PIECE_RUN own{pieces[0]};
            size_t last = 0;
            for (size_t j = 1; keep && own.open && j < pieces.size(); ++j)
                if (own.Add(pieces[j]))
                    last = j;
            keep = keep && last + 1 == pieces.size();
            if (!keep) {
                leftOut.push_back(f);
                continue;
            }
            kept.push_back(f);
            open.clear();
            for (PIECE_RUN& run : runs)
                if (run.open)
                    open.push_back(std::move(run));
            if (own.open)
                open.push_back(std::move(own));
        }
        text = JoinCommandFiles(kept);
    }
    argument = std::string(word) + "|" + text;
    return true;
}
