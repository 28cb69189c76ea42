#include "audio/Mp4Tag.h"

#include "audio/Id3Tag.h"
#include "audio/TagPicture.h"
#include "platform/core/FileRewrite.h"
#include "platform/core/TextCodec.h"
#include "platform/picture/FfmpegPicture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

static_assert(MP4_GENRE_COUNT <= ID3_GENRE_COUNT);

namespace {

constexpr size_t kCopyBlock = 1 << 20;
constexpr std::uint64_t kMaxTextBytes = 64u << 10;  // longer texts are cut
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

const char* const kCantOpen = kRewriteCantOpen;
const char* const kDamaged = "The MP4 atoms of the file are damaged.";
const char* const kCantWrite = kRewriteCantWrite;
const char* const kCantMove = "The tag can't be written without breaking the file's media data.";

// Item names; the first byte A9 is the sign (c) that begins the metadata names.
const std::string kAlbum = "\xA9" "alb";
const std::string kArtist = "\xA9" "ART";  // also found as (c)art: names are compared ignoring case
const std::string kAlbumArtist = "aART";
const std::string kGenreNumber = "gnre";
const std::string kGenreText = "\xA9" "gen";
const std::string kTitle = "\xA9" "nam";
const std::string kTrack = "trkn";
const std::string kYear = "\xA9" "day";
const std::string kCover = "covr";

// Value types of a data atom.
constexpr std::uint32_t kTypeNumber = 0, kTypeUtf8 = 1, kTypeJpeg = 13, kTypePng = 14, kTypeBmp = 27;

// The handler box of a new meta box: iTunes metadata ("mdir", maker "appl").
const std::string kHandler("\0\0\0\x21hdlr\0\0\0\0\0\0\0\0mdirappl\0\0\0\0\0\0\0\0\0", 33);

std::uint32_t Be32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint64_t Be64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(Be32(p)) << 32 | Be32(p + 4);
}

std::string Put32(std::uint64_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

std::string Put64(std::uint64_t v) { return Put32(v >> 32) + Put32(v & kMax32); }

struct Atom {
    std::uint64_t offset = 0;  // of its header
    std::uint64_t size = 0;    // with the header
    std::uint32_t header = 8;  // 16 with a 64-bit size
    char type[4] = {};
    std::uint64_t Content() const { return offset + header; }
    std::uint64_t End() const { return offset + size; }
    bool Is(const std::string& name) const
    {
        for (int i = 0; i < 4; ++i) {
            unsigned char a = static_cast<unsigned char>(type[i]), b = static_cast<unsigned char>(name[i]);
            if (a < 0x80 && b < 0x80 ? std::tolower(a) != std::tolower(b) : a != b)
                return false;
        }
        return true;
    }
};

using AtomList = std::vector<Atom>;

const Atom* Find(const AtomList& list, const std::string& name)
{
    for (const Atom& a : list)
        if (a.Is(name))
            return &a;
    return nullptr;
}

// A file read at offsets.
class CInput {
public:
    explicit CInput(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat st {};
        if (m_fd >= 0 && fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
            m_size = static_cast<std::uint64_t>(st.st_size);
        } else if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~CInput()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CInput(const CInput&) = delete;
    CInput& operator=(const CInput&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    std::uint64_t Size() const { return m_size; }

    bool Read(std::uint64_t offset, void* buffer, size_t count) const
    {
        if (offset > m_size || count > m_size - offset)
            return false;
        auto* p = static_cast<char*>(buffer);
        while (count > 0) {
            ssize_t n = pread(m_fd, p, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            offset += static_cast<std::uint64_t>(n);
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    bool ReadString(std::uint64_t offset, std::uint64_t count, std::string& out) const
    {
        if (offset > m_size || count > m_size - offset)
            return false;
        out.assign(static_cast<size_t>(count), '\0');
        return Read(offset, out.data(), out.size());
    }

private:
    int m_fd;
    std::uint64_t m_size = 0;
};

// The atoms that fill [from, to), each checked to lie inside it. Fewer than 8 bytes
// left at the end are no atom (a user-data list may end with a zero word) and stay as
// they are. A size of 0 (up to the end of the file) is allowed only at the top level.
// On false, out holds the atoms before the damaged one.
bool ReadChildren(const CInput& in, std::uint64_t from, std::uint64_t to, bool topLevel, AtomList& out)
{
    out.clear();
    std::uint64_t pos = from;
    while (pos < to && to - pos >= 8) {
        unsigned char h[16];
        if (!in.Read(pos, h, 8))
            return false;
        Atom a;
        a.offset = pos;
        std::memcpy(a.type, h + 4, 4);
        std::uint64_t size = Be32(h);
        if (size == 1) {
            if (to - pos < 16 || !in.Read(pos + 8, h + 8, 8))
                return false;
            size = Be64(h + 8);
            a.header = 16;
            if (size < 16)
                return false;
        } else if (size == 0) {
            if (!topLevel)
                return false;
            size = to - pos;
        } else if (size < 8) {
            return false;
        }
        if (size > to - pos)
            return false;
        a.size = size;
        out.push_back(a);
        pos += size;
    }
    return true;
}

// Where the item list is, with every atom on the way and in the list checked.
struct TagPlace {
    AtomList top, moovChildren, udtaChildren, metaChildren, items;
    std::optional<Atom> moov, udta, meta, ilst;
    std::uint64_t metaChildrenStart = 0;
};

// strictTop: every top-level atom must be whole (for a rewrite, which copies them
// all); otherwise a damaged atom after moov (a cut-off media data box) is no matter.
bool Locate(const CInput& in, bool strictTop, TagPlace& p)
{
    bool topOk = ReadChildren(in, 0, in.Size(), true, p.top);
    const Atom* moov = Find(p.top, "moov");
    if (!topOk && (strictTop || !moov))
        return false;
    if (!moov)
        return true;
    p.moov = *moov;
    if (!ReadChildren(in, moov->Content(), moov->End(), false, p.moovChildren))
        return false;
    const Atom* udta = Find(p.moovChildren, "udta");
    if (!udta)
        return true;
    p.udta = *udta;
    if (!ReadChildren(in, udta->Content(), udta->End(), false, p.udtaChildren))
        return false;
    const Atom* meta = Find(p.udtaChildren, "meta");
    if (!meta)
        return true;
    p.meta = *meta;
    // The meta box of the ISO files starts with a version and flags word (0); the
    // QuickTime form goes straight to its children.
    p.metaChildrenStart = meta->Content();
    unsigned char word[4];
    if (meta->End() - meta->Content() >= 4 && in.Read(meta->Content(), word, 4) && Be32(word) == 0)
        p.metaChildrenStart += 4;
    if (!ReadChildren(in, p.metaChildrenStart, meta->End(), false, p.metaChildren))
        return false;
    const Atom* ilst = Find(p.metaChildren, "ilst");
    if (!ilst)
        return true;
    p.ilst = *ilst;
    if (!ReadChildren(in, ilst->Content(), ilst->End(), false, p.items))
        return false;
    // Each item holds atoms too; a data atom has at least its value type and locale.
    AtomList children;
    for (const Atom& item : p.items) {
        if (!ReadChildren(in, item.Content(), item.End(), false, children))
            return false;
        for (const Atom& c : children)
            if (c.Is("data") && c.size < c.header + 8u)
                return false;
    }
    return true;
}

// The first data atom of the first item of that name; false when there is none.
bool FindValue(const CInput& in, const TagPlace& p, const std::string& name, std::uint32_t& type,
               std::uint64_t& valueOffset, std::uint64_t& valueSize)
{
    const Atom* item = Find(p.items, name);
    if (!item)
        return false;
    AtomList children;
    ReadChildren(in, item->Content(), item->End(), false, children);
    const Atom* data = Find(children, "data");
    unsigned char word[4];
    if (!data || !in.Read(data->Content(), word, 4))
        return false;
    type = Be32(word);
    valueOffset = data->Content() + 8;  // after the value type and the locale
    valueSize = data->End() - valueOffset;
    return true;
}

// Well-formed sequences as they are; every other byte becomes '?'.
std::string ValidUtf8(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp;
        const std::size_t n = DecodeUtf8(std::string_view(s).substr(i), cp);
        if (n)
            out.append(s, i, n);
        else
            out += '?';
        i += n ? n : 1;
    }
    return out;
}

std::string Trim(const std::string& s)
{
    const char* space = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(space);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

// The text of an item: UTF-8 as it is, a number in its decimal form, empty otherwise.
std::string ItemText(const CInput& in, const TagPlace& p, const std::string& name)
{
    std::uint32_t type;
    std::uint64_t at, size;
    if (!FindValue(in, p, name, type, at, size))
        return {};
    std::string value;
    if (type == kTypeUtf8) {
        if (!in.ReadString(at, std::min(size, kMaxTextBytes), value))
            return {};
        value.resize(std::min(value.find('\0'), value.size()));
        return Trim(ValidUtf8(value));
    }
    if (type == kTypeNumber) {
        // A track number is the second 16-bit word (pad, number, total, pad); a genre number the first.
        size_t from = name == kTrack ? 2 : 0;
        if (size < from + 2 || !in.ReadString(at + from, 2, value))
            return {};
        unsigned n = static_cast<unsigned char>(value[0]) << 8 | static_cast<unsigned char>(value[1]);
        return n ? std::to_string(n) : std::string();
    }
    return {};
}

// A genre that begins with a number names that entry of the genre list, as atoi reads
// it: a number atom's "18" and a text "80s" alike.
std::string GenreName(const std::string& genre)
{
    const long n = std::strtol(genre.c_str(), nullptr, 10);
    return n >= 1 && n <= MP4_GENRE_COUNT ? Id3GenreNames[n - 1] : genre;
}

bool ReadTag(const std::string& path, MUSIC_TAG& tag, std::string& error)
{
    CInput in(path);
    if (!in.IsOpen()) {
        error = kCantOpen;
        return false;
    }
    TagPlace p;
    if (!Locate(in, false, p)) {
        error = kDamaged;
        return false;
    }
    if (!p.ilst)
        return true;
    tag.strAlbum = ItemText(in, p, kAlbum);
    tag.strArtist = ItemText(in, p, kArtist);
    if (tag.strArtist.empty())
        tag.strArtist = ItemText(in, p, kAlbumArtist);
    std::string genre = ItemText(in, p, kGenreNumber);
    if (genre.empty())
        genre = ItemText(in, p, kGenreText);
    tag.strGenre = GenreName(genre);
    tag.strTitle = ItemText(in, p, kTitle);
    tag.strTrack = ItemText(in, p, kTrack);
    tag.strYear = ItemText(in, p, kYear);

    std::uint32_t type;
    std::uint64_t at, size;
    if (FindValue(in, p, kCover, type, at, size) && (type == kTypeJpeg || type == kTypePng || type == kTypeBmp) && size > 0 &&
        size <= INT32_MAX && at <= INT32_MAX) {
        tag.strPicFile = path;
        tag.nPicOffset = static_cast<std::int32_t>(at);
        tag.nPicSize = static_cast<std::int32_t>(size);
        tag.bHasPic = true;
    }
    return true;
}

std::string DataAtom(const std::string& name, std::uint32_t type, const std::string& value)
{
    return Put32(value.size() + 24) + name + Put32(value.size() + 16) + "data" + Put32(type) + Put32(0) + value;
}

// The number a track text starts with, as atoi reads it ("7/12" is 7).
long LeadingNumber(const std::string& s)
{
    errno = 0;
    long n = std::strtol(s.c_str(), nullptr, 10);
    return errno ? 0 : n;
}

// A cover holds JPEG, PNG or BMP: a picture of another kind is stored as PNG. False when
// it cannot be converted.
bool CoverValue(std::string& picture, const std::string& mime, std::uint32_t& type)
{
    if (mime == "image/jpeg" || mime == "image/png" || mime == "image/bmp") {
        type = mime == "image/jpeg" ? kTypeJpeg : mime == "image/png" ? kTypePng : kTypeBmp;
        return true;
    }
    std::string png;
    if (!ConvertPictureToPng(picture, png) || png.size() > MAX_TAG_PICTURE_BYTES)
        return false;
    picture.swap(png);
    type = kTypePng;
    return true;
}

// The new items of the tag, in the order they are written.
std::string NewItems(const MUSIC_TAG& tag, const std::string* picture, std::uint32_t pictureType)
{
    std::string items;
    const std::pair<const std::string*, const std::string*> texts[] = {
        {&kAlbum, &tag.strAlbum}, {&kArtist, &tag.strArtist}, {&kTitle, &tag.strTitle}, {&kYear, &tag.strYear}};
    for (const auto& [name, text] : texts)
        if (!text->empty())
            items += DataAtom(*name, kTypeUtf8, *text);
    if (!tag.strGenre.empty()) {
        const char* const* end = Id3GenreNames + MP4_GENRE_COUNT;
        const char* const* it = std::find_if(Id3GenreNames, end, [&](const char* g) { return tag.strGenre == g; });
        // A genre outside the list is number 0: none.
        const auto n = it != end ? static_cast<unsigned>(it - Id3GenreNames + 1) : 0u;
        items += DataAtom(kGenreNumber, kTypeNumber, std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)});
    }
    if (!tag.strTrack.empty()) {
        long n = LeadingNumber(tag.strTrack);
        if (n >= 1 && n <= 0xFFFF)
            items += DataAtom(kTrack, kTypeNumber, Put32(static_cast<std::uint64_t>(n)) + Put32(0));
    }
    if (picture)
        items += DataAtom(kCover, pictureType, *picture);
    return items;
}

// Bytes changed in place while the file is copied, at their offsets in the old file.
struct Patch {
    std::uint64_t offset;
    std::string bytes;
};

// Adds growth to every chunk offset at or after `from` in the chunk-offset tables (32- and
// 64-bit) anywhere in the boxes that hold tracks below [begin, end). False when the tables
// are damaged or an offset outgrows its field.
bool PatchChunkOffsets(const CInput& in, std::uint64_t begin, std::uint64_t end, int depth, std::uint64_t from,
                       std::int64_t growth, std::vector<Patch>& patches, const char*& error)
{
    error = kDamaged;
    AtomList level;
    if (depth > 16 || !ReadChildren(in, begin, end, false, level))
        return false;
    for (const Atom& box : level) {
        if (box.Is("moov") || box.Is("trak") || box.Is("mdia") || box.Is("minf") || box.Is("stbl")) {
            if (!PatchChunkOffsets(in, box.Content(), box.End(), depth + 1, from, growth, patches, error))
                return false;
            continue;
        }
        bool wide = box.Is("co64");
        if (!wide && !box.Is("stco"))
            continue;
        unsigned char head[8];
        if (box.size < box.header + 8u || !in.Read(box.Content(), head, 8))
            return false;
        std::uint64_t count = Be32(head + 4), width = wide ? 8 : 4;
        std::uint64_t first = box.Content() + 8;
        if (count > (box.End() - first) / width)
            return false;
        Patch patch{first, {}};
        if (!in.ReadString(first, count * width, patch.bytes))
            return false;
        auto* e = reinterpret_cast<unsigned char*>(patch.bytes.data());
        for (std::uint64_t i = 0; i < count; ++i, e += width) {
            std::uint64_t v = wide ? Be64(e) : Be32(e);
            if (v < from)
                continue;
            std::uint64_t moved = v + static_cast<std::uint64_t>(growth);
            if ((growth < 0 && v < static_cast<std::uint64_t>(-growth)) || (!wide && moved > kMax32) ||
                (growth > 0 && moved < v)) {
                error = kCantMove;
                return false;
            }
            std::memcpy(e, (wide ? Put64(moved) : Put32(moved)).data(), width);
        }
        patches.push_back(std::move(patch));
    }
    return true;
}

// An atom's size field rewritten for its new size.
bool ResizePatch(const Atom& a, std::int64_t growth, std::vector<Patch>& patches)
{
    std::uint64_t size = a.size + static_cast<std::uint64_t>(growth);
    if (a.header == 16) {
        patches.push_back({a.offset + 8, Put64(size)});
        return true;
    }
    if (size > kMax32)
        return false;
    patches.push_back({a.offset, Put32(size)});
    return true;
}

// The new file: the old one up to `from`, the inserted pieces, the old one from `to`.
struct Piece {
    std::string bytes;        // these, or
    std::uint64_t offset = 0; // this range of the old file
    std::uint64_t size = 0;
};

class CRewrite {
public:
    CRewrite(const CInput& in, int fd) : m_in(in), m_fd(fd), m_buffer(kCopyBlock) {}

    bool Write(const char* p, size_t n)
    {
        while (n > 0) {
            ssize_t w = ::write(m_fd, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    bool Copy(std::uint64_t from, std::uint64_t to, const std::vector<Patch>& patches)
    {
        for (std::uint64_t pos = from; pos < to;) {
            size_t n = static_cast<size_t>(std::min<std::uint64_t>(to - pos, m_buffer.size()));
            if (!m_in.Read(pos, m_buffer.data(), n))
                return false;
            for (const Patch& p : patches) {
                std::uint64_t b = std::max(p.offset, pos), e = std::min(p.offset + p.bytes.size(), pos + n);
                if (b < e)
                    std::memcpy(m_buffer.data() + (b - pos), p.bytes.data() + (b - p.offset), e - b);
            }
            if (!Write(m_buffer.data(), n))
                return false;
            pos += n;
        }
        return true;
    }

private:
    const CInput& m_in;
    int m_fd;
    std::vector<char> m_buffer;
};

bool WriteTag(const std::string& path, const MUSIC_TAG& tag, std::string& error)
{
    // Through a symbolic link, the file it names is the one rewritten; one its owner keeps
    // from writes is refused.
    CFileRewrite rewrite;
    if (!rewrite.Begin(path)) {
        error = rewrite.Error();
        return false;
    }
    CInput in(rewrite.Target());
    if (!in.IsOpen()) {
        error = kCantOpen;
        return false;
    }
    TagPlace p;
    if (!Locate(in, true, p)) {
        error = kDamaged;
        return false;
    }

    std::string picture;
    std::string mime;
    std::uint32_t pictureType = kTypeJpeg;
    bool newPicture = tag.bHasPic && LoadTagPicture(tag, picture, mime) && CoverValue(picture, mime, pictureType);
    // A picture that cannot be read or converted leaves the file's pictures as they are.
    bool keepCovers = tag.bHasPic && !newPicture;
    // The album artist stands in for a missing artist when read: it goes with the artist,
    // or a cleared artist would come back.
    const std::string* managed[] = {&kAlbum, &kArtist, &kAlbumArtist, &kGenreNumber, &kGenreText, &kTitle, &kTrack, &kYear};
    std::vector<Piece> items;
    std::uint64_t itemBytes = 0;
    for (const Atom& item : p.items) {
        bool replaced = std::any_of(std::begin(managed), std::end(managed), [&](const std::string* n) { return item.Is(*n); }) ||
                        (item.Is(kCover) && !keepCovers);
        if (!replaced) {
            items.push_back({{}, item.offset, item.size});
            itemBytes += item.size;
        }
    }
    items.push_back({NewItems(tag, newPicture ? &picture : nullptr, pictureType), 0, 0});
    itemBytes += items.back().bytes.size();

    // The boxes the item list needs that are missing are made around it; they go after
    // the last child of the deepest box there is.
    auto endOfChildren = [](const AtomList& children, std::uint64_t start) {
        return children.empty() ? start : children.back().End();
    };
    std::uint64_t from, to;
    std::string head;
    std::vector<const Atom*> parents;
    const std::uint64_t ilstSize = itemBytes + 8;
    const std::uint64_t metaSize = 8 + 4 + kHandler.size() + ilstSize;
    if (p.ilst) {
        from = p.ilst->offset;
        to = p.ilst->End();
        head = Put32(ilstSize) + "ilst";
        parents = {&*p.moov, &*p.udta, &*p.meta};
    } else if (p.meta) {
        from = to = endOfChildren(p.metaChildren, p.metaChildrenStart);
        head = Put32(ilstSize) + "ilst";
        parents = {&*p.moov, &*p.udta, &*p.meta};
    } else if (p.udta) {
        from = to = endOfChildren(p.udtaChildren, p.udta->Content());
        head = Put32(metaSize) + "meta" + Put32(0) + kHandler + Put32(ilstSize) + "ilst";
        parents = {&*p.moov, &*p.udta};
    } else if (p.moov) {
        from = to = endOfChildren(p.moovChildren, p.moov->Content());
        head = Put32(metaSize + 8) + "udta" + Put32(metaSize) + "meta" + Put32(0) + kHandler + Put32(ilstSize) + "ilst";
        parents = {&*p.moov};
    } else {
        from = to = endOfChildren(p.top, 0);
        head = Put32(metaSize + 16) + "moov" + Put32(metaSize + 8) + "udta" + Put32(metaSize) + "meta" + Put32(0) +
               kHandler + Put32(ilstSize) + "ilst";
    }
    if (metaSize + 16 > kMax32) {
        error = kCantMove;
        return false;
    }
    const std::int64_t growth = static_cast<std::int64_t>(head.size() + itemBytes) - static_cast<std::int64_t>(to - from);

    std::vector<Patch> patches;
    for (const Atom* a : parents) {
        if (!ResizePatch(*a, growth, patches)) {
            error = kCantMove;
            return false;
        }
    }
    // A last top-level atom that runs to the end of the file gets its size written
    // out, or it would take in the new box.
    if (!p.moov && !p.top.empty()) {
        unsigned char word[4];
        const Atom& last = p.top.back();
        if (last.header == 8 && in.Read(last.offset, word, 4) && Be32(word) == 0 && !ResizePatch(last, 0, patches)) {
            error = kCantMove;
            return false;
        }
    }
    if (growth != 0) {
        // Fragments address their media from offsets this rewrite does not correct.
        if (Find(p.top, "moof")) {
            error = kCantMove;
            return false;
        }
        // With a second movie box it is unclear whose tables address the media.
        if (std::count_if(p.top.begin(), p.top.end(), [](const Atom& a) { return a.Is("moov"); }) > 1) {
            error = kDamaged;
            return false;
        }
        const char* why = nullptr;
        if (p.moov && !PatchChunkOffsets(in, p.moov->Content(), p.moov->End(), 0, to, growth, patches, why)) {
            error = why;
            return false;
        }
    }

    CRewrite out(in, rewrite.Fd());
    bool ok = out.Copy(0, from, patches) && out.Write(head.data(), head.size());
    for (size_t i = 0; ok && i < items.size(); ++i)
        ok = items[i].bytes.empty() ? out.Copy(items[i].offset, items[i].offset + items[i].size, {})
                                    : out.Write(items[i].bytes.data(), items[i].bytes.size());
    ok = ok && out.Copy(to, in.Size(), patches);
    if (!ok) {
        error = kCantWrite;
        return false;
    }
    if (!rewrite.Commit()) {
        error = rewrite.Error();
        return false;
    }
    return true;
}

}  // namespace

bool CMp4Tag::ProcessTag(const std::string& path, MUSIC_STRUCT& rec, bool read, std::string* error)
{
    std::string why;
    bool ok = false;
    try {
        if (read) {
            MUSIC_TAG tag = rec.tag;
            ok = ReadTag(path, tag, why);
            if (ok)
                rec.tag = tag;
        } else {
            ok = WriteTag(path, rec.tag, why);
        }
    } catch (const std::bad_alloc&) {
        why = "Not enough memory.";
        ok = false;
    }
    if (!ok && error)
        *error = why;
    return ok;
}
