/*
 * Reads the ID3 tags at the head and tail of a file into one list of frames, and rewrites the file
 * with new tags around the unchanged audio. Link comes first: it parses the version 2 tag, then
 * adds version 1 values as frames where a field is missing, so the getters look only at m_frames.
 * Bodies stay encoded until FrameContent unpacks them. The setters change the list in memory;
 * Update builds both tags from it. m_v2Bytes and m_hadV1 describe the tags on disk, which tells
 * Update where the audio begins and ends.
 */
#include "audio/Id3Tag.h"
#include "platform/core/FileRewrite.h"
#include "platform/core/TextCodec.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// The index is the genre number stored in files, so the order must not change. The names must fill
// ID3_GENRE_COUNT: a missing one would leave a null pointer, from which V1GenreOf would build a
// string.
const char* const Id3GenreNames[ID3_GENRE_COUNT] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore",
    "Terror", "Indie", "Britpop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock ", "Merengue", "Salsa",
    "Trash Metal", "Anime", "JPop", "Synthpop",
};

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr size_t kHeaderBytes = 10;
constexpr size_t kV1Bytes = 128;
constexpr std::uint32_t kMaxTagBytes = (1u << 28) - 1;  // what a syncsafe size can hold
// Zero bytes after the last frame; Link stops at them, because a frame identifier cannot begin
// with a zero.
constexpr size_t kPadding = 1024;
// Bounds the memory FrameContent reserves on the word of a frame's stated length.
constexpr uLongf kMaxInflated = 64u << 20;

// Flags of version 2.3 frames (second byte) and 2.4 frames.
constexpr std::uint16_t V3_COMPRESSED = 0x0080, V3_ENCRYPTED = 0x0040, V3_GROUPED = 0x0020;
constexpr std::uint16_t V4_GROUPED = 0x0040, V4_COMPRESSED = 0x0008, V4_ENCRYPTED = 0x0004,
                        V4_UNSYNC = 0x0002, V4_LENGTH = 0x0001;

// The byte that begins the content of a text frame. DecodeText reads any other value as UTF-8.
enum TextEncoding : unsigned char { ENC_LATIN1 = 0, ENC_UTF16 = 1, ENC_UTF16BE = 2, ENC_UTF8 = 3 };

std::uint32_t BigEndian(const unsigned char* p, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// Joins four groups of seven bits: 00 00 02 01 gives 2 * 128 + 1 = 257. A set top bit yields
// nothing, which lets Link fall back to a plain size.
std::optional<std::uint32_t> Syncsafe(const unsigned char* p)
{
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80)
        return std::nullopt;
    return static_cast<std::uint32_t>(p[0]) << 21 | p[1] << 14 | p[2] << 7 | p[3];
}

// Bits above the lowest 28 are dropped without notice, so Update checks sizes against kMaxTagBytes
// first.
void PutSyncsafe(std::string& out, std::uint32_t v)
{
    for (int shift = 21; shift >= 0; shift -= 7)
        out += static_cast<char>((v >> shift) & 0x7F);
}

void PutBigEndian(std::string& out, std::uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Drops one zero after an FF: FF 00 E0 becomes FF E0, and FF 00 00 becomes FF 00, the second zero
// being an ordinary byte.
std::string RemoveUnsync(const std::string& in)
{
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        out += in[i];
        if (static_cast<unsigned char>(in[i]) == 0xFF && i + 1 < in.size() && in[i + 1] == 0)
            ++i;
    }
    return out;
}

// A byte-order mark overrides the bigEndian argument and is left out of the text. An odd last byte
// is ignored.
std::string Utf16ToUtf8(const std::string& s, bool bigEndian)
{
    size_t i = 0;
    if (s.size() >= 2) {
        auto b0 = static_cast<unsigned char>(s[0]), b1 = static_cast<unsigned char>(s[1]);
        if (b0 == 0xFF && b1 == 0xFE) {
            bigEndian = false;
            i = 2;
        } else if (b0 == 0xFE && b1 == 0xFF) {
            bigEndian = true;
            i = 2;
        }
    }
    auto unit = [&](size_t k) {
        auto a = static_cast<unsigned char>(s[k]), b = static_cast<unsigned char>(s[k + 1]);
        return static_cast<std::uint32_t>(bigEndian ? a << 8 | b : b << 8 | a);
    };
    std::string out;
    for (; i + 1 < s.size(); i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < s.size()) {
            std::uint32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // In hexadecimal, the pair D83D DE00 gives 10000 + F400 + 200 = 1F600.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Half of a pair standing alone has no valid UTF-8 form and becomes the replacement
        // character.
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return out;
}

// Text of the given encoding up to its terminator; *used gets the bytes taken, terminator included.
std::string DecodeText(unsigned char enc, const std::string& bytes, size_t* used = nullptr)
{
    size_t end = bytes.size(), next = bytes.size();
    if (enc == ENC_UTF16 || enc == ENC_UTF16BE) {
        // Steps by whole units so that zeros of neighbouring characters are not taken for the end:
        // 41 00 00 01 is "A" and U+0100 in little-endian order.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            if (bytes[i] == 0 && bytes[i + 1] == 0) {
                end = i;
                next = i + 2;
                break;
            }
        }
    } else {
        size_t z = bytes.find('\0');
        if (z != std::string::npos) {
            end = z;
            next = z + 1;
        }
    }
    if (used)
        *used = next;
    std::string raw = bytes.substr(0, end);
    switch (enc) {
    case ENC_LATIN1: return Latin1ToUtf8(raw);
    case ENC_UTF16: return Utf16ToUtf8(raw, false);  // without a byte-order mark: little-endian, as most writers do
    case ENC_UTF16BE: return Utf16ToUtf8(raw, true);
    default: {
        std::string out;
        for (std::uint32_t cp : CodePoints(raw))
            AppendUtf8(out, cp);
        return out;
    }
    }
}

// Encoding byte and bytes of a text: Latin-1 when every character fits, else UTF-16 with a byte-order mark.
std::pair<unsigned char, std::string> EncodeText(const std::string& utf8)
{
    std::vector<std::uint32_t> cps = CodePoints(utf8);
    bool latin1 = std::all_of(cps.begin(), cps.end(), [](std::uint32_t c) { return c <= 0xFF; });
    std::string out;
    if (latin1) {
        for (std::uint32_t c : cps)
            out += static_cast<char>(c);
        return {ENC_LATIN1, out};
    }
    // Tag versions 2.3 and 2.4 both know UTF-16 with a mark, whereas UTF-8 text came only with
    // 2.4.
    out = "\xFF\xFE";
    auto put = [&](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::uint32_t c : cps) {
        if (c >= 0x10000) {
            // Taking away 10000 hex leaves 20 bits, ten for each half: 1F600 gives D83D and DE00.
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return {ENC_UTF16, out};
}

std::string ToLatin1(const std::string& utf8, size_t max) { return Utf8ToLatin1(utf8).substr(0, max); }

// Cuts at the first zero before trimming spaces, so a field padded with spaces and then zeros
// loses both.
std::string TrimV1(const std::string& s)
{
    size_t end = s.find('\0');
    std::string t = s.substr(0, end);
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

// The leading decimal number of a text ("7/12" gives 7); nothing without digits.
std::optional<long long> LeadingNumber(const std::string& s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i])))
        return std::nullopt;
    long long v = 0;
    // The cap is applied at each digit, so v * 10 cannot overflow however long the text is.
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
        v = std::min<long long>(v * 10 + (s[i] - '0'), 1LL << 40);
    return negative ? -v : v;
}

bool ValidFrameId(const std::string& id)
{
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Version 2.2 frames we carry over, with their later names.
const char* const kV22Names[][2] = {
    {"TT2", "TIT2"}, {"TP1", "TPE1"}, {"TAL", "TALB"}, {"TRK", "TRCK"}, {"TYE", "TYER"}, {"TCO", "TCON"},
    {"COM", "COMM"}, {"PIC", "APIC"},
};

const char* FrameIdOf(Id3Field f, int version)
{
    switch (f) {
    case Id3Field::Title: return "TIT2";
    case Id3Field::Artist: return "TPE1";
    case Id3Field::Album: return "TALB";
    case Id3Field::Track: return "TRCK";
    case Id3Field::Year: return version >= 4 ? "TDRC" : "TYER";
    case Id3Field::Genre: return "TCON";
    }
    return "";
}

// The frame's content with compression, unsynchronisation and added header bytes undone;
// nothing for an encrypted or damaged frame.
std::optional<std::string> FrameContent(const CId3Tag::Frame& f, int version)
{
    std::string data = f.body;
    size_t pos = 0;
    std::uint32_t inflated = 0;
    bool compressed = false;
    if (version == 3) {
        if (f.flags & V3_ENCRYPTED)
            return std::nullopt;
        if (f.flags & V3_COMPRESSED) {
            if (data.size() < 4)
                return std::nullopt;
            inflated = BigEndian(reinterpret_cast<const unsigned char*>(data.data()), 4);
            pos += 4;
            compressed = true;
        }
        if (f.flags & V3_GROUPED)
            pos += 1;
    } else if (version == 4) {
        if (f.flags & V4_ENCRYPTED)
            return std::nullopt;
        // In version 2.4 the group byte stands before the length, in 2.3 after it. With both flags
        // set here, five bytes are skipped.
        if (f.flags & V4_GROUPED)
            pos += 1;
        if (f.flags & V4_LENGTH) {
            if (data.size() < pos + 4)
                return std::nullopt;
            auto n = Syncsafe(reinterpret_cast<const unsigned char*>(data.data() + pos));
            // An unreadable length becomes 0, which matters only to a compressed frame: the check
            // before inflating refuses it.
            inflated = n.value_or(0);
            pos += 4;
        }
        compressed = f.flags & V4_COMPRESSED;
    }
    // A group flag on an empty body puts pos past the end, where substr would throw.
    if (pos > data.size())
        return std::nullopt;
    data = data.substr(pos);
    // Comes before inflating, because the extra zeros sit among the compressed bytes and zlib
    // would stumble over them.
    if (version == 4 && (f.flags & V4_UNSYNC))
        data = RemoveUnsync(data);
    if (compressed) {
        if (inflated == 0 || inflated > kMaxInflated)
            return std::nullopt;
        std::string out(inflated, '\0');
        uLongf outLen = inflated;
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, reinterpret_cast<const Bytef*>(data.data()),
                       data.size()) != Z_OK)
            return std::nullopt;
        // The data may turn out shorter than the stated length; the unused zeros must not stay in
        // the content.
        out.resize(outLen);
        data = std::move(out);
    }
    return data;
}

struct Picture {
    std::string mime;
    int type = 0;
    std::string data;
};

// Splits an encoding byte, a MIME type ended by a zero, a type byte, a description with its own
// terminator, and the image data that fills the rest.
std::optional<Picture> ParsePicture(const std::string& content)
{
    if (content.size() < 2)
        return std::nullopt;
    auto enc = static_cast<unsigned char>(content[0]);
    size_t mimeEnd = content.find('\0', 1);
    if (mimeEnd == std::string::npos || mimeEnd + 1 >= content.size())
        return std::nullopt;
    Picture p;
    p.mime = content.substr(1, mimeEnd - 1);
    p.type = static_cast<unsigned char>(content[mimeEnd + 1]);
    size_t used = 0;
    std::string rest = content.substr(mimeEnd + 2);
    // The description is decoded only to learn how many bytes it takes: UTF-16 ends with two
    // zeros, the other encodings with one.
    DecodeText(enc, rest, &used);
    p.data = rest.substr(std::min(used, rest.size()));
    return p;
}

// A version 2.2 picture frame in the later layout (the three-letter format becomes a MIME type).
std::string PicToApic(const std::string& content)
{
    // A body that is too short comes back empty, and ParsePicture then finds no picture in it.
    if (content.size() < 5)
        return {};
    std::string format = content.substr(1, 3);
    for (char& c : format)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string mime = format == "jpg" ? "image/jpeg" : "image/" + format;
    // The bytes from offset 4 begin with the picture type, which is just what follows the MIME
    // type in the later layout.
    return content.substr(0, 1) + mime + '\0' + content.substr(4);
}

std::string TextFrameBody(const std::string& text)
{
    auto [enc, bytes] = EncodeText(text);
    return std::string(1, static_cast<char>(enc)) + bytes;
}

// Reads the number of a leading "(N)": "(17)Rock" gives 17, while "(RX)" and plain names give
// ID3_NO_GENRE. Larger numbers are capped at that value.
int GenreNumberOf(const std::string& text)
{
    if (text.size() > 2 && text[0] == '(') {
        size_t close = text.find(')');
        auto n = LeadingNumber(text.substr(1));
        if (close != std::string::npos && n && *n >= 0 && std::all_of(text.begin() + 1, text.begin() + close, IsDigit))
            return static_cast<int>(std::min<long long>(*n, ID3_NO_GENRE));
    }
    return ID3_NO_GENRE;
}

// The version 1 genre byte of a genre text: "(N)", a plain number, or a name of the table.
int V1GenreOf(const std::string& text)
{
    int n = GenreNumberOf(text);
    if (n != ID3_NO_GENRE)
        return n;
    // The limit of three digits keeps std::stoi in range; longer digit strings go on to the name
    // search.
    if (!text.empty() && std::all_of(text.begin(), text.end(), IsDigit) && text.size() <= 3)
        return std::min(std::stoi(text), ID3_NO_GENRE);
    auto trim = [](std::string s) {
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::string t = trim(text);
    for (int i = 0; i < ID3_GENRE_COUNT; ++i)
        if (trim(Id3GenreNames[i]) == t)
            return i;
    return ID3_NO_GENRE;
}

std::string ErrnoText() { return std::strerror(errno); }

// A short read counts as a failure, although out then still has n bytes.
bool ReadAt(FILE* f, std::uint64_t offset, size_t n, std::string& out)
{
    out.assign(n, '\0');
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(out.data(), 1, n, f) == n;
}

}  // namespace

// False means only that the file could not be opened; a file without tags succeeds with an empty
// list. Earlier state is cleared first, so an object can be linked again, and a file without a
// readable version 2 tag gets version 2.3.
bool CId3Tag::Link(const std::string& path)
{
    m_path = path;
    m_version = 3;
    m_v2Bytes = 0;
    m_hadV1 = false;
    m_frames.clear();
    m_v1Comment.clear();

    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    fseeko(f, 0, SEEK_END);
    // ftello reports failure as -1, which would become a huge unsigned size without this lower
    // limit.
    const std::uint64_t fileSize = static_cast<std::uint64_t>(std::max<off_t>(ftello(f), 0));

    std::string header;
    if (fileSize >= kHeaderBytes && ReadAt(f, 0, kHeaderBytes, header) && header.compare(0, 3, "ID3") == 0) {
        const auto* h = reinterpret_cast<const unsigned char*>(header.data());
        auto size = Syncsafe(h + 6);
        int major = h[3];
        unsigned char flags = h[5];
        // The stored size leaves out the header and the optional 2.4 footer: 257 with a footer
        // makes 277 bytes in the file.
        std::uint64_t total = size ? kHeaderBytes + *size + (major >= 4 && (flags & 0x10) ? kHeaderBytes : 0) : 0;
        // A size beyond the file is not a tag we may replace: the audio would go with it.
        if (size && total <= fileSize && major >= 2 && h[4] != 0xFF) {
            m_v2Bytes = total;
            std::string body;
            if (major >= 2 && major <= 4 && ReadAt(f, kHeaderBytes, *size, body)) {
                const bool tagUnsync = flags & 0x80;
                // Up to version 2.3 the flag covers the whole body, frame headers included, so it
                // has to be undone before any offset is used.
                if (tagUnsync && major <= 3)
                    body = RemoveUnsync(body);
                size_t pos = 0;
                bool ok = !(major == 2 && (flags & 0x40));  // 2.2 "compressed" tags have no defined layout
                if (ok && major >= 3 && (flags & 0x40)) {  // extended header
                    if (body.size() < 4) {
                        ok = false;
                    } else if (major == 3) {
                        // The 2.3 size does not count its own four bytes, the 2.4 size does: a
                        // stored 6 moves pos to 10 here and to 6 below. An unreadable 2.4 size
                        // becomes a position past the end and fails the next check.
                        pos = 4 + BigEndian(reinterpret_cast<const unsigned char*>(body.data()), 4);
                    } else {
                        pos = Syncsafe(reinterpret_cast<const unsigned char*>(body.data())).value_or(body.size() + 1);
                    }
                    ok = ok && pos <= body.size();
                }
                const size_t idLen = major == 2 ? 3 : 4, hdrLen = major == 2 ? 6 : 10;
                while (ok && pos + hdrLen <= body.size()) {
                    std::string id = body.substr(pos, idLen);
                    if (id[0] == '\0' || !ValidFrameId(id))
                        break;  // padding, or the end of what can be read
                    const auto* p = reinterpret_cast<const unsigned char*>(body.data() + pos);
                    std::uint32_t n;
                    if (major == 2) {
                        n = BigEndian(p + 3, 3);
                    } else if (major == 3) {
                        n = BigEndian(p + 4, 4);
                    } else {
                        auto s = Syncsafe(p + 4);
                        n = s ? *s : BigEndian(p + 4, 4);  // some writers put plain sizes into 2.4 tags
                    }
                    std::uint16_t frameFlags = major == 2 ? 0 : static_cast<std::uint16_t>(BigEndian(p + 8, 2));
                    pos += hdrLen;
                    // The loop condition keeps pos within the body, so the subtraction cannot
                    // wrap. A frame claiming more than is left ends the reading; those before it
                    // are kept.
                    if (n > body.size() - pos)
                        break;
                    Frame fr{id, frameFlags, body.substr(pos, n)};
                    pos += n;
                    if (major == 2) {
                        auto it = std::find_if(std::begin(kV22Names), std::end(kV22Names),
                                               [&](const auto& pair) { return id == pair[0]; });
                        if (it == std::end(kV22Names))
                            continue;
                        fr.id = (*it)[1];
                        if (fr.id == "APIC")
                            fr.body = PicToApic(fr.body);
                    }
                    // Update writes a tag header without flags and the bodies as stored, so the
                    // mark has to travel with the frames.
                    if (major == 4 && tagUnsync)
                        fr.flags |= V4_UNSYNC;
                    m_frames.push_back(std::move(fr));
                }
                // Version 2.2 frames were given their later names above and are handled as 2.3
                // from here on.
                m_version = major == 4 ? 4 : 3;
            }
        }
    }

    std::string v1;
    // The sum keeps the last 128 bytes from being counted as part of the version 2 tag as well.
    if (fileSize >= m_v2Bytes + kV1Bytes && ReadAt(f, fileSize - kV1Bytes, kV1Bytes, v1) && v1.compare(0, 3, "TAG") == 0) {
        m_hadV1 = true;
        struct {
            Id3Field field;
            std::string text;
        } fields[] = {
            {Id3Field::Title, TrimV1(v1.substr(3, 30))},
            {Id3Field::Artist, TrimV1(v1.substr(33, 30))},
            {Id3Field::Album, TrimV1(v1.substr(63, 30))},
            {Id3Field::Year, TrimV1(v1.substr(93, 4))},
            {Id3Field::Track, v1[125] == 0 && v1[126] != 0 ? std::to_string(static_cast<unsigned char>(v1[126])) : ""},
            {Id3Field::Genre, static_cast<unsigned char>(v1[127]) != ID3_NO_GENRE
                                  ? "(" + std::to_string(static_cast<unsigned char>(v1[127])) + ")"
                                  : ""},
        };
        // A zero at offset 125 means the comment ends after 28 bytes and the byte behind the zero
        // may hold a track number.
        m_v1Comment = TrimV1(v1.substr(97, v1[125] == 0 ? 28 : 30));
        for (auto& [field, text] : fields) {
            // A version 2 value wins, since version 1 cuts texts at 30 bytes. Values added here
            // become ordinary frames, which Update writes into the new version 2 tag.
            if (!text.empty() && GetText(field).empty())
                m_frames.push_back(Frame{FrameIdOf(field, m_version), 0, TextFrameBody(Latin1ToUtf8(text))});
        }
    }
    fclose(f);
    return true;
}

// Frames that are encrypted, damaged or empty are passed over, so a later one with the same name
// can still supply the text.
std::string CId3Tag::FrameText(const std::string& id) const
{
    for (const Frame& f : m_frames) {
        if (f.id != id)
            continue;
        auto content = FrameContent(f, m_version);
        if (!content || content->empty())
            continue;
        return DecodeText(static_cast<unsigned char>((*content)[0]), content->substr(1));
    }
    return {};
}

std::string CId3Tag::GetText(Id3Field field) const
{
    if (field == Id3Field::Year) {
        // Both names are tried whatever the tag version, so a year frame under the other version's
        // name is still found.
        std::string y = FrameText("TYER");
        return y.empty() ? FrameText("TDRC") : y;
    }
    return FrameText(FrameIdOf(field, m_version));
}

// Knows only the "(N)" form; a genre given by name yields ID3_NO_GENRE here, although V1GenreOf
// would find its number.
int CId3Tag::GetGenreNum() const { return GenreNumberOf(GetText(Id3Field::Genre)); }

// A front cover, type 3, wins wherever it stands; otherwise the first readable picture is taken.
// Types 0, 4, 3 give the third, types 0, 4 the first. Without any, the result is -1.
int CId3Tag::FindPicture() const
{
    int first = -1;
    for (size_t i = 0; i < m_frames.size(); ++i) {
        if (m_frames[i].id != "APIC")
            continue;
        auto content = FrameContent(m_frames[i], m_version);
        auto pic = content ? ParsePicture(*content) : std::nullopt;
        if (!pic)
            continue;
        if (pic->type == 3)
            return static_cast<int>(i);
        if (first < 0)
            first = static_cast<int>(i);
    }
    return first;
}

std::string CId3Tag::GetPictureMimeType() const
{
    int i = FindPicture();
    if (i < 0)
        return {};
    // Both results can be used unchecked because FindPicture returns only frames for which the
    // same two steps succeeded.
    return ParsePicture(*FrameContent(m_frames[i], m_version))->mime;
}

std::string CId3Tag::GetPictureData() const
{
    int i = FindPicture();
    if (i < 0)
        return {};
    return ParsePicture(*FrameContent(m_frames[i], m_version))->data;
}

void CId3Tag::RemoveFrames(const std::string& id)
{
    m_frames.erase(std::remove_if(m_frames.begin(), m_frames.end(), [&](const Frame& f) { return f.id == id; }),
                   m_frames.end());
}

// Old frames go first so that one value remains, and an empty text just removes the field. A year
// clears both names, or GetText could go on finding the old one.
void CId3Tag::SetText(Id3Field field, const std::string& text)
{
    if (field == Id3Field::Year) {
        RemoveFrames("TYER");
        RemoveFrames("TDRC");
    } else {
        RemoveFrames(FrameIdOf(field, m_version));
    }
    if (!text.empty())
        m_frames.push_back(Frame{FrameIdOf(field, m_version), 0, TextFrameBody(text)});
}

// Replaces all pictures, whatever their type, with one front cover. The bytes follow the order in
// which ParsePicture takes them apart.
void CId3Tag::SetPicture(const std::string& mimeType, const std::string& data)
{
    RemovePictures();
    std::string body(1, static_cast<char>(ENC_LATIN1));
    body += ToLatin1(mimeType, 64);
    body += '\0';
    body += '\x03';  // front cover
    body += '\0';    // no description
    body += data;
    m_frames.push_back(Frame{"APIC", 0, body});
}

void CId3Tag::RemovePictures() { RemoveFrames("APIC"); }

// Builds both tags in memory, then writes version 2 tag, audio and version 1 tag through
// CFileRewrite. Failures return before a successful Commit. The error text is optional.
bool CId3Tag::Update(std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };

    // Version 2 tag.
    std::string v2;
    if (!m_frames.empty()) {
        std::string frames;
        for (const Frame& f : m_frames) {
            // The size has to fit 28 bits before it is written below. Bodies go out as stored with
            // their flags, so frames that cannot be decoded are carried over too.
            if (f.body.size() > kMaxTagBytes)
                return fail("tag too large");
            frames += f.id;
            if (m_version == 4)
                PutSyncsafe(frames, static_cast<std::uint32_t>(f.body.size()));
            else
                PutBigEndian(frames, static_cast<std::uint32_t>(f.body.size()), 4);
            PutBigEndian(frames, f.flags, 2);
            frames += f.body;
        }
        frames.append(kPadding, '\0');
        if (frames.size() > kMaxTagBytes)
            return fail("tag too large");
        v2 = "ID3";
        v2 += static_cast<char>(m_version);
        v2 += '\0';
        v2 += '\0';
        // The size counts frames and padding but not the ten header bytes, matching what Link adds
        // back.
        PutSyncsafe(v2, static_cast<std::uint32_t>(frames.size()));
        v2 += frames;
    }

    // Version 1 tag, from the same fields.
    std::string v1;
    {
        std::string title = GetText(Id3Field::Title), artist = GetText(Id3Field::Artist),
                    album = GetText(Id3Field::Album), year = GetText(Id3Field::Year),
                    track = GetText(Id3Field::Track), genre = GetText(Id3Field::Genre);
        // A version 1 tag is written as soon as one field has a value, even if the file had none.
        // The old comment is kept only there, as it is not turned into a frame.
        if (!title.empty() || !artist.empty() || !album.empty() || !year.empty() || !track.empty() ||
            !genre.empty() || !m_v1Comment.empty()) {
            auto field = [](const std::string& s, size_t n) {
                std::string t = ToLatin1(s, n);
                t.resize(n, '\0');
                return t;
            };
            auto trackNo = LeadingNumber(track);
            // The parts make exactly 128 bytes: 3 + 3 * 30 + 4 + 28 = 125, then the zero, the
            // track and the genre. A longer date such as "2004-05-01" is cut to "2004".
            v1 = "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
                 field(m_v1Comment, 28);
            v1 += '\0';
            // One byte holds 1 to 255: "7/12" is stored as 7, while 300 becomes 0, which Link
            // reads as no track.
            v1 += static_cast<char>(trackNo && *trackNo > 0 && *trackNo <= 255 ? *trackNo : 0);
            v1 += static_cast<char>(V1GenreOf(genre));
        }
    }

    if (m_v2Bytes == 0 && v2.empty() && !m_hadV1 && v1.empty())
        return true;  // no tag before, none now

    // The file a link names is the one rewritten; one its owner keeps from writes is refused.
    CFileRewrite rewrite;
    if (!rewrite.Begin(m_path))
        return fail(rewrite.Error());
    FILE* in = fopen(rewrite.Target().c_str(), "rb");
    if (!in)
        return fail(ErrnoText());
    struct stat st {};
    fstat(fileno(in), &st);
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    // The file must still hold the tags it was linked with.
    std::string probe;
    // The size test stands first because the offset of the tail tag is a subtraction that would
    // wrap on a shorter file.
    bool same = fileSize >= m_v2Bytes + (m_hadV1 ? kV1Bytes : 0) &&
                (m_v2Bytes == 0 || (ReadAt(in, 0, 3, probe) && probe == "ID3")) &&
                (!m_hadV1 || (ReadAt(in, fileSize - kV1Bytes, 3, probe) && probe == "TAG"));
    if (!same) {
        fclose(in);
        return fail("the file changed since its tags were read");
    }

    bool ok = rewrite.Write(v2.data(), v2.size());
    // Only the audio between the old tags is copied: 5000000 bytes with a 2048-byte head tag and a
    // tail tag leave 4997824.
    std::uint64_t left = fileSize - m_v2Bytes - (m_hadV1 ? kV1Bytes : 0);
    ok = ok && fseeko(in, static_cast<off_t>(m_v2Bytes), SEEK_SET) == 0;
    std::vector<char> buf(1 << 20);
    while (ok && left > 0) {
        size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, buf.size()));
        if (fread(buf.data(), 1, n, in) != n) {
            ok = false;
            fclose(in);
            return fail(ErrnoText());
        }
        ok = rewrite.Write(buf.data(), n);
        left -= n;
    }
    fclose(in);
    ok = ok && rewrite.Write(v1.data(), v1.size());
    if (!ok || !rewrite.Commit())
        return fail(rewrite.Error());
    // Records the tags now on disk, so another Update on this object passes the check above
    // without a new Link.
    m_v2Bytes = v2.size();
    m_hadV1 = !v1.empty();
    return true;
}
