#include "platform/core/Profile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

std::mutex g_profileMutex;

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}

const char kUtf8Bom[] = "\xEF\xBB\xBF";

// Splits off a leading UTF-8 byte-order mark (editors add one) so the first section is found.
std::string TakeBom(std::string& text)
{
    if (text.compare(0, 3, kUtf8Bom) != 0)
        return std::string();
    text.erase(0, 3);
    return kUtf8Bom;
}

void ReadAll(int fd, std::string& out)
{
    char buf[65536];
    out.clear();
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        out.append(buf, static_cast<size_t>(n));
    }
}

bool ReadWhole(const std::string& file, std::string& out)
{
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ReadAll(fd, out);
    close(fd);
    return true;
}

// Splits at CR, LF or CRLF; reports the first line end seen.
std::vector<std::string> SplitLines(const std::string& text, std::string* eol)
{
    std::vector<std::string> lines;
    size_t start = 0;
    bool eolSeen = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        size_t len = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        if (!eolSeen && eol) {
            *eol = text.substr(i, len);
            eolSeen = true;
        }
        i += len - 1;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// "[name]" → name; false when the line is not a section header.
bool SectionName(const std::string& line, std::string& name)
{
    std::string t = Trim(line);
    if (t.empty() || t[0] != '[')
        return false;
    size_t close = t.find(']');
    name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// "key = value" → key, value; false for comments and lines without "=".
bool KeyValue(const std::string& line, std::string& key, std::string& value)
{
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';')
        return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

std::string Lower(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

// A file's values by section and key (both lowered; the first of each counts), kept with
// what identifies that version of the file. Settings and language texts are read many
// times per run, and every change of ours replaces the file (a new inode).
struct PARSED_PROFILE {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec ctime{};  // moves with every change of content or times
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> values;
};

bool SameVersion(const PARSED_PROFILE& p, const struct stat& st)
{
    return p.dev == st.st_dev && p.ino == st.st_ino && p.size == st.st_size && p.ctime.tv_sec == st.st_ctim.tv_sec &&
           p.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// File times move in clock ticks of a few milliseconds: a file changed that recently may
// change again, to the same size, without its times showing it. Such a file is read anew.
bool RecentlyChanged(const struct stat& st)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long ageMs = (static_cast<long long>(now.tv_sec) - st.st_ctim.tv_sec) * 1000 +
                            (now.tv_nsec - st.st_ctim.tv_nsec) / 1000000;
    return ageMs < 100;
}

void Parse(std::string text, PARSED_PROFILE& p)
{
    TakeBom(text);
    std::unordered_map<std::string, std::string>* current = nullptr;
    for (const std::string& line : SplitLines(text, nullptr)) {
        std::string name, k, v;
        if (SectionName(line, name)) {
            auto [it, added] = p.values.try_emplace(Lower(name));
            current = added ? &it->second : nullptr;  // first matching section only
            continue;
        }
        if (current && KeyValue(line, k, v)) {
            if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
                v = v.substr(1, v.size() - 2);
            current->try_emplace(Lower(k), std::move(v));
        }
    }
}

std::unordered_map<std::string, std::shared_ptr<const PARSED_PROFILE>> g_parsed;  // under g_profileMutex

std::shared_ptr<const PARSED_PROFILE> Parsed(const std::string& file)
{
    std::lock_guard lock(g_profileMutex);
    struct stat st;
    auto it = g_parsed.find(file);
    // A file read before is only looked at: one call instead of three.
    if (it != g_parsed.end() && stat(file.c_str(), &st) == 0 && SameVersion(*it->second, st) && !RecentlyChanged(st))
        return it->second;
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    std::string text;
    ReadAll(fd, text);
    close(fd);
    auto p = std::make_shared<PARSED_PROFILE>();
    p->dev = st.st_dev;
    p->ino = st.st_ino;
    p->size = st.st_size;
    p->ctime = st.st_ctim;
    Parse(std::move(text), *p);
    if (g_parsed.size() >= 32)
        g_parsed.clear();  // a run reads a handful of files; tests make many
    g_parsed[file] = p;
    return p;
}

bool Lookup(const std::string& section, const std::string& key, const std::string& file, std::string& value)
{
    std::shared_ptr<const PARSED_PROFILE> p = Parsed(file);
    if (!p)
        return false;
    auto s = p->values.find(Lower(section));
    if (s == p->values.end())
        return false;
    auto k = s->second.find(Lower(key));
    if (k == s->second.end())
        return false;
    value = k->second;
    return true;
}

bool HasLineBreak(const char* s) { return s && (std::strchr(s, '\r') || std::strchr(s, '\n')); }

// The value as a line holds it: the reader trims blanks and strips one pair of quotes,
// so a value that either would change is written inside a pair of double quotes.
std::string StoredValue(const std::string& v)
{
    const bool quoted = v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0];
    if (Trim(v) != v || quoted)
        return '"' + v + '"';
    return v;
}

bool WriteAtomically(const std::string& file, const std::string& text)
{
    size_t slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    std::string tmpl = dir + ".tmpiniXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    struct stat st;
    fchmod(fd, stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(name.data(), file.c_str()) == 0;
    if (!ok)
        unlink(name.data());
    return ok;
}

// Holds an advisory lock on the file's folder, shared by every process writing there.
class FolderLock {
public:
    explicit FolderLock(const std::string& file)
    {
        size_t slash = file.rfind('/');
        std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
        m_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd >= 0)
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return m_fd >= 0; }
private:
    int m_fd = -1;
};

}  // namespace

int GetPrivateProfileInt(const std::string& section, const std::string& key, int def, const std::string& file)
{
    std::string v;
    if (!Lookup(section, key, file, v) || v.empty())
        return def;
    size_t i = 0;
    bool neg = false;
    if (v[i] == '-' || v[i] == '+')
        neg = v[i++] == '-';
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        if (n > 0xFFFFFFFFLL)
            n = 0xFFFFFFFFLL;
    }
    return static_cast<int>(static_cast<unsigned>(neg ? -n : n));
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                                    size_t bufSize, const std::string& file)
{
    std::string v;
    if (!Lookup(section, key, file, v))
        v = def;
    if (bufSize == 0)
        return std::string();
    if (v.size() > bufSize - 1)
        v.resize(bufSize - 1);
    return v;
}

namespace {

bool ValidSection(const char* section)
{
    return section && *section && !HasLineBreak(section) && !std::strchr(section, ']');
}

bool ValidKey(const char* key) { return *key && !HasLineBreak(key) && !std::strchr(key, '='); }

// The lines of a file and where its first section of a name lies: the header's line
// (-1 when missing) and one past the section's last line.
struct PROFILE_LINES {
    std::vector<std::string> lines;
    long header = -1;
    size_t end = 0;
};

// Reads the file under both locks, lets edit change its lines and writes them back in
// one atomic step. A missing file is made only when makeFile says so.
bool EditProfile(const char* section, const std::string& file, bool makeFile,
                 const std::function<void(PROFILE_LINES&)>& edit)
{
    std::lock_guard lock(g_profileMutex);
    FolderLock folderLock(file);
    if (!folderLock.Held())
        return false;

    std::string text;
    if (!ReadWhole(file, text) && !makeFile)
        return true;  // nothing to remove
    std::string bom = TakeBom(text);
    std::string eol = "\n";
    PROFILE_LINES p;
    p.lines = SplitLines(text, &eol);
    p.end = p.lines.size();
    for (size_t i = 0; i < p.lines.size(); ++i) {
        std::string name;
        if (!SectionName(p.lines[i], name))
            continue;
        if (p.header >= 0) {
            p.end = i;
            break;
        }
        if (EqualNoCase(name, section))
            p.header = static_cast<long>(i);
    }
    edit(p);

    std::string out = bom;
    for (const std::string& l : p.lines)
        out += l + eol;
    return WriteAtomically(file, out);
}

// Appends a new section header, after a blank line.
void AddSectionHeader(std::vector<std::string>& lines, const char* section)
{
    if (!lines.empty() && !Trim(lines.back()).empty())
        lines.push_back("");
    lines.push_back(std::string("[") + section + "]");
}

}  // namespace

bool WritePrivateProfileString(const char* section, const char* key, const char* value, const std::string& file)
{
    if (!ValidSection(section) || (key && !ValidKey(key)) || HasLineBreak(value))
        return false;
    return EditProfile(section, file, key && value, [&](PROFILE_LINES& p) {
        std::vector<std::string>& lines = p.lines;
        if (!key) {
            if (p.header >= 0)
                lines.erase(lines.begin() + p.header, lines.begin() + p.end);
        } else if (p.header < 0) {
            if (value) {
                AddSectionHeader(lines, section);
                lines.push_back(std::string(key) + "=" + StoredValue(value));
            }
        } else {
            size_t found = p.end;
            size_t lastContent = static_cast<size_t>(p.header);
            for (size_t i = p.header + 1; i < p.end; ++i) {
                std::string k, v;
                if (!Trim(lines[i]).empty())
                    lastContent = i;
                if (found == p.end && KeyValue(lines[i], k, v) && EqualNoCase(k, key))
                    found = i;
            }
            if (found != p.end) {
                if (value)
                    lines[found] = std::string(key) + "=" + StoredValue(value);
                else
                    lines.erase(lines.begin() + found);
            } else if (value) {
                lines.insert(lines.begin() + lastContent + 1, std::string(key) + "=" + StoredValue(value));
            }
        }
    });
}

bool WritePrivateProfileSection(const char* section, const std::vector<std::pair<std::string, std::string>>& entries,
                                const std::string& file)
{
    if (!ValidSection(section))
        return false;
    for (const auto& [key, value] : entries)
        if (!ValidKey(key.c_str()) || HasLineBreak(value.c_str()))
            return false;
    return EditProfile(section, file, true, [&](PROFILE_LINES& p) {
        std::vector<std::string> body;
        for (const auto& [key, value] : entries)
            body.push_back(key + "=" + StoredValue(value));
        if (p.header < 0) {
            AddSectionHeader(p.lines, section);
            p.lines.insert(p.lines.end(), body.begin(), body.end());
            return;
        }
        // Blank lines that end the old section stay, so the next header keeps its gap.
        size_t last = p.end;
        while (last > static_cast<size_t>(p.header) + 1 && Trim(p.lines[last - 1]).empty())
            --last;
        p.lines.erase(p.lines.begin() + p.header + 1, p.lines.begin() + last);
        p.lines.insert(p.lines.begin() + p.header + 1, body.begin(), body.end());
    });
}

bool WritePrivateProfileInt(const char* section, const char* key, int value, const std::string& file)
{
    return WritePrivateProfileString(section, key, std::to_string(value).c_str(), file);
}

CProfileText::CProfileText(const std::string& text)
{
    PARSED_PROFILE parsed;
    Parse(text, parsed);
    m_values = std::move(parsed.values);
}

std::string CProfileText::GetString(const std::string& section, const std::string& key, const std::string& def,
                                    size_t bufSize) const
{
    std::string v = def;
    auto s = m_values.find(Lower(section));
    if (s != m_values.end()) {
        auto k = s->second.find(Lower(key));
        if (k != s->second.end())
            v = k->second;
    }
    if (bufSize == 0)
        return std::string();
    if (v.size() > bufSize - 1)
        v.resize(bufSize - 1);
    return v;
}
