// The xmcd side of CCDDB: reading and writing disc records, and the local database.
#include "audio/cd/CDDB.h"
#include "audio/cd/CDDBText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

constexpr std::size_t kMaxLineLength = 254;  // a written key line, before its line end
constexpr int kMaxTrackNumber = 99;          // TTITLE and EXTT keys beyond this are ignored
// Larger files are refused before their content is read or a buffer of their size is allocated.
constexpr std::uintmax_t kMaxRecordFile = 16 << 20;

// The test is needed because substr throws when its start lies beyond the end; a label with
// nothing behind it gives an empty view instead.
std::string_view After(std::string_view text, std::size_t n) { return n < text.size() ? text.substr(n) : ""; }

// Undoes EscapeValue: \n, \t and \\ in one scan from the left.
std::string Unescape(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end, or before another character, is kept as it stands.
        if (value[i] == '\\' && i + 1 < value.size()) {
            char next = value[i + 1];
            if (next == 'n' || next == 't' || next == '\\') {
                out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
                // Stepping over the second character keeps it from starting an escape of its own:
                // an escaped backslash followed by n gives a backslash and an n, not a line end.
                ++i;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

// The track number of a TTITLE or EXTT key: digits only, 0 to 99.
bool TrackNumber(std::string_view digits, std::size_t& n)
{
    // Leading zeros pass, so "07" names the same entry as "7"; "100" gets through here and fails
    // on its value below.
    if (digits.empty() || digits.size() > 3)
        return false;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    n = static_cast<std::size_t>(LeadingInt(digits));
    return n <= kMaxTrackNumber;
}

// A long value is spread over several lines with the same key, so each further piece is joined to
// what entry n already holds. Entries skipped on the way to n become empty strings.
void AppendToEntry(std::vector<std::string>& list, std::size_t n, const std::string& value)
{
    list.resize(n + 1);  // also drops any entry above n
    list[n] += value;
}

// The result is built apart and the search goes on behind each hit, so inserted text is not
// searched again; doubling backslashes would otherwise never end. The pattern must not be empty,
// since the position would then stand still.
void ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement)
{
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit = text.find(pattern); hit != std::string::npos; hit = text.find(pattern, pos)) {
        out.append(text, pos, hit - pos);
        out += replacement;
        pos = hit + pattern.size();
    }
    out.append(text, pos, std::string::npos);
    text = out;
}

std::string UpperHex8(std::uint32_t id)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", id);
    return buf;
}

// The value is 0 to 255, so -1 cannot be mistaken for a valid pair.
int HexPair(char a, char b)
{
    std::uint32_t v = 0;
    return ParseHexId(std::string{a, b}, v) ? static_cast<int>(v) : -1;
}

}  // namespace

// One pass over the lines gathers the fields and notes which required ones were seen; the check
// follows the loop, and the title and play order are split last because they may be spread over
// several lines. The record is reset first, so after a failure it holds whatever was read up to
// then, not its former content.
bool CCDDB::ParseXmcd(const std::string& text, CCDDBDiscRecord& record)
{
    record = CCDDBDiscRecord{};
    bool xmcd = false, inOffsets = false, lengthSeen = false, submitSeen = false, idSeen = false, titleSeen = false;
    std::string discTitle, playOrder;

    for (std::string_view line : SplitLines(text)) {
        if (line.starts_with("#")) {
            std::string_view raw = line.substr(1);
            std::string comment = raw.size() > 1 ? Trim(raw) : "";
            std::string_view c = comment;
            if (c.starts_with("xmcd")) {
                xmcd = true;
            } else if (c.find("Track frame offsets:") != std::string_view::npos) {
                // From here on, comments with no label known above or below count as offsets,
                // until the disc length line; empty ones are passed over.
                inOffsets = true;
            } else if (c.starts_with("Disc length:")) {
                inOffsets = false;
                lengthSeen = true;
                // "Disc length: 3603 seconds" gives 3603: 13 characters are skipped, and the
                // number ends at the blank before the unit.
                record.m_nDiscLength = LeadingInt(After(c, 13));
            } else if (c.starts_with("Revision:")) {
                record.m_nRevision = LeadingInt(After(c, 9));
            } else if (c.starts_with("Submitted via:")) {
                submitSeen = true;
                std::istringstream words{std::string(After(c, 14))};
                std::string client, version, remark;
                // Words are split at blanks, so for "app 2.0 beta build" the comment becomes
                // "beta".
                words >> client >> version >> remark;
                if (client.empty() || version.empty())
                    return Fail(kCddbErrProtocol);
                record.m_strSubmitClient = client;
                record.m_strSubmitVersion = version;
                record.m_strSubmitComment = remark;
            } else if (inOffsets && !c.empty()) {
                record.m_trackOffsets.push_back(LeadingInt(c));
            }
            continue;
        }
        std::size_t eq = line.find('=');
        // Lines without "=" are passed over, among them a closing "." line. Only the first "="
        // separates, so a value may contain more of them.
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, eq);
        std::string value = Unescape(line.substr(eq + 1));
        std::size_t n = 0;
        if (key == "DISCID") {
            if (value.size() >= 8) {
                // Of a comma-separated list of ids, the first.
                std::string_view hex = std::string_view(value).substr(0, value.find_first_not_of("0123456789abcdefABCDEF"));
                std::uint32_t id = 0;
                ParseHexId(hex.substr(0, 8), id);
                idSeen = true;
                record.m_dwDiscId = id;
            }
        } else if (key == "DTITLE") {
            discTitle += value;
            titleSeen = true;
        } else if (key == "DYEAR") {
            record.m_nYear = LeadingInt(value);
        } else if (key == "DGENRE") {
            record.m_strGenre += value;
        } else if (key.starts_with("TTITLE")) {
            if (TrackNumber(key.substr(6), n))
                AppendToEntry(record.m_trackTitles, n, value);
        } else if (key == "EXTD") {
            record.m_strExtd += value;
        } else if (key.starts_with("EXTT")) {
            if (TrackNumber(key.substr(4), n))
                AppendToEntry(record.m_trackExtts, n, value);
        } else if (key == "PLAYORDER") {
            playOrder += value;
        }
    }

    // Titles and extra texts must reach the same highest track number: a record with TTITLE0 to
    // TTITLE9 but no EXTT keys is refused.
    if (!xmcd || record.m_trackOffsets.empty() || !lengthSeen || !submitSeen || !idSeen || !titleSeen ||
        record.m_trackTitles.size() != record.m_trackExtts.size())
        return Fail(kCddbErrProtocol);

    // The first separator decides: "A / B / C" gives artist "A" and title "B / C". Without one,
    // the whole text serves as both.
    std::size_t split = discTitle.find(" / ");
    if (split == std::string::npos) {
        record.m_strArtist = record.m_strTitle = discTitle;
    } else {
        record.m_strArtist = discTitle.substr(0, split);
        record.m_strTitle = discTitle.substr(split + 3);
    }
    std::size_t pos = 0;
    // For "3,1,2" the loop stores 3 and 1, and the piece behind the last comma is added after it.
    // A comma at the end adds nothing; an empty piece between two commas counts as 0.
    for (std::size_t comma = playOrder.find(','); comma != std::string::npos; comma = playOrder.find(',', pos)) {
        record.m_playOrder.push_back(LeadingInt(std::string_view(playOrder).substr(pos, comma - pos)));
        pos = comma + 1;
    }
    if (pos < playOrder.size())
        record.m_playOrder.push_back(LeadingInt(std::string_view(playOrder).substr(pos)));
    return true;
}

void CCDDB::EscapeValue(std::string& text)
{
    // Backslashes go first; otherwise those put in for line ends and tabs would be doubled too.
    ReplaceAll(text, "\\", "\\\\");
    ReplaceAll(text, "\n", "\\n");
    ReplaceAll(text, "\t", "\\t");
}

std::string CCDDB::FormatKeyLines(const std::string& key, const std::string& value)
{
    std::string rest = value;
    EscapeValue(rest);
    std::string out;
    // The body runs at least once, so an empty value still gives its "key=" line.
    do {
        // The key and "=" count towards the limit: for DTITLE and 300 escaped characters the first
        // line carries 254 - 7 = 247 and the second 53. The key must be shorter than 253
        // characters, or no room is left for the value and the loop makes no progress.
        std::size_t chunk = std::min(key.size() + rest.size() + 1, kMaxLineLength) - key.size() - 1;
        out += key + "=" + rest.substr(0, chunk) + "\r\n";
        rest.erase(0, chunk);
    } while (!rest.empty());
    return out;
}

std::string CCDDB::FormatXmcd(const CCDDBDiscRecord& r) const
{
    std::string out = "# xmcd\r\n#\r\n# Track frame offsets:\r\n";
    for (int offset : r.m_trackOffsets)
        out += "# " + std::to_string(offset) + "\r\n";
    out += "#\r\n# Disc length: " + std::to_string(r.m_nDiscLength) + " seconds\r\n#\r\n";
    out += "#\r\n# Revision: " + std::to_string(r.m_nRevision) + "\r\n";
    std::string via = r.m_strSubmitClient + " " + r.m_strSubmitVersion + " " + r.m_strSubmitComment;
    // Escaping keeps a line feed in the comment from breaking the "#" line in two.
    EscapeValue(via);
    out += "# Submitted via: " + via + "\r\n#\r\n";
    char id[32];
    std::snprintf(id, sizeof id, "DISCID=%08x\r\n", r.m_dwDiscId);
    out += id;
    // Without an artist no separator is written, and ParseXmcd then reads the title back into both
    // fields.
    out += FormatKeyLines("DTITLE", r.m_strArtist.empty() ? r.m_strTitle : r.m_strArtist + " / " + r.m_strTitle);
    if (m_nProtocolLevel >= 5) {
        // An unknown year, stored as 0, is written as an empty value, which ParseXmcd reads back
        // as 0.
        char year[32] = "DYEAR=\r\n";
        if (r.m_nYear != 0)
            std::snprintf(year, sizeof year, "DYEAR=%04d\r\n", r.m_nYear);
        out += year;
        out += FormatKeyLines("DGENRE", r.m_strGenre);
    }
    for (std::size_t n = 0; n < r.m_trackTitles.size(); ++n)
        out += FormatKeyLines("TTITLE" + std::to_string(n), r.m_trackTitles[n]);
    out += FormatKeyLines("EXTD", r.m_strExtd);
    for (std::size_t n = 0; n < r.m_trackExtts.size(); ++n)
        out += FormatKeyLines("EXTT" + std::to_string(n), r.m_trackExtts[n]);
    // The last line has no line end, and its value is left empty whatever m_playOrder holds.
    return out + "PLAYORDER=";
}

bool CCDDB::FindInLocalDatabase(const std::string& root, std::uint32_t discId, bool singleFileLayout,
                                CCDDBDiscRecord& record, std::string& category)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // With the error code passed, a root that cannot be opened gives an empty range instead of an
    // exception, and the search ends with false.
    for (const fs::directory_entry& dir : fs::directory_iterator(root, ec)) {
        if (!dir.is_directory(ec))
            continue;
        std::vector<fs::path> files;
        if (singleFileLayout) {
            files.push_back(dir.path() / UpperHex8(discId));
        } else {
            for (const fs::directory_entry& f : fs::directory_iterator(dir.path(), ec)) {
                std::string title = f.path().stem().string();
                // Range names are two hexadecimal digits, "to" and two more; the extension is not
                // looked at.
                if (title.size() != 6 || title.compare(2, 2, "to") != 0)
                    continue;
                int first = HexPair(title[0], title[1]), last = HexPair(title[4], title[5]);
                // The range applies to the id's top byte, both ends included: 2a0b1c0d has 0x2a =
                // 42, which lies in "20to3f", 32 to 63.
                int top = static_cast<int>(discId >> 24);
                if (first >= 0 && last >= 0 && first <= top && top <= last)
                    files.push_back(f.path());
            }
        }
        for (const fs::path& file : files) {
            // The first candidate that holds the disc and parses ends the search, and category is
            // set only then. A candidate that fails to parse may leave its partial content in
            // record.
            if (ReadLocalRecordFile(discId, file.string(), singleFileLayout, record)) {
                category = dir.path().filename().string();
                return true;
            }
        }
    }
    return false;
}

bool CCDDB::ReadLocalRecordFile(std::uint32_t discId, const std::string& path, bool singleFileLayout,
                                CCDDBDiscRecord& record)
{
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxRecordFile)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    if (singleFileLayout) {
        std::string text(static_cast<std::size_t>(size), '\0');
        in.read(text.data(), static_cast<std::streamsize>(size));
        // Cuts the buffer to the bytes really read, in case the file gave fewer than its size
        // promised.
        text.resize(static_cast<std::size_t>(in.gcount()));
        return ParseXmcd(text, record);
    }
    // A range file holds many records, each behind a marker line with its id. Lines are compared
    // in upper case, so ids in small letters match too.
    const std::string start = "#FILENAME=" + UpperHex8(discId);
    std::string line, collected;
    bool found = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!found) {
            std::string upper = line;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
            found = upper == start;
            continue;
        }
        // The next record's marker ends this one; the last record ends with the file.
        if (line.find("#FILENAME") != std::string::npos)
            break;
        collected += line + "\r\n";
    }
    // Without the marker nothing is parsed, so record stays as it was.
    return found && ParseXmcd(collected, record);
}
