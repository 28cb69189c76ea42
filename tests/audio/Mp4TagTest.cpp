// MP4 tag atoms: written by us and read by ffprobe and mutagen in every layout of the
// box tree, written by mutagen and ffmpeg and read by us, the rules of the items we
// manage, and damaged atom trees refused without a change to the file.
#include "audio/Mp4Tag.h"
#include "audio/MusicFactory.h"
#include "audio/OtherMusic.h"
#include "tests/audio/Mp3TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>

using namespace mp3test;

namespace {

// The tags as mutagen reads them ("key=value" lines; covr as "format:hex", trkn as
// "n/total"), then every item of the list as stored: "raw NAME=type:hex of the value".
const char* kDumpScript = R"PY(
import sys
from mutagen.mp4 import Atoms, MP4Tags
with open(sys.argv[1], "rb") as fh:
    atoms = Atoms(fh)
    tags = MP4Tags(atoms, fh)
    for k in sorted(tags.keys()):
        v = tags[k]
        if k == "covr":
            print("covr=%s" % ",".join("%d:%s" % (c.imageformat, bytes(c).hex()) for c in v))
        elif k == "trkn":
            print("trkn=%s" % ",".join("%d/%d" % t for t in v))
        else:
            print("%s=%s" % (k, "|".join(str(x) for x in (v if isinstance(v, list) else [v]))))
    for item in atoms.path(b"moov", b"udta", b"meta", b"ilst")[-1].children:
        fh.seek(item.offset + 8)
        body = fh.read(item.length - 8)
        n = int.from_bytes(body[0:4], "big")
        print("raw %s=%d:%s" % (item.name.decode("latin-1"), int.from_bytes(body[8:12], "big"), body[16:n].hex()))
)PY";

// Runs mutagen statements on an open MP4 file `f` with tags `t`, then saves it.
const char* kEditScript = R"PY(
import sys
from mutagen.mp4 import MP4, MP4Cover
f = MP4(sys.argv[1])
if f.tags is None:
    f.add_tags()
t = f.tags
exec(sys.argv[2])
f.save()
)PY";

// Returns the dump script's lines: first the tags as mutagen interprets them, then the "raw" lines
// with type number and stored bytes. Tests use the raw lines where the interpretation hides how a
// value is stored.
std::vector<std::string> Mutagen(const std::string& path)
{
    return TextLines(RunPythonScript(kDumpScript, ShellQuote(path)));
}

// ffprobe's container tags.
std::map<std::string, std::string> FfprobeTags(const std::string& path)
{
    std::string out;
    RunCommand("ffprobe -v error -show_entries format_tags -of default=nw=1 " + ShellQuote(path), &out);
    std::map<std::string, std::string> tags;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        // Lines look like "TAG:title=T": the = is at 9, so the key is the 5 characters after the
        // prefix. Later = signs stay in the value.
        if (line.rfind("TAG:", 0) == 0 && eq != std::string::npos)
            tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
    return tags;
}

// A small real picture made by ffmpeg ("png" or "jpg").
std::string Picture(const std::string& ext, const std::string& color = "red")
{
    // The folder is needed only during the call; callers get the bytes and write them wherever
    // they want them.
    CTempDir dir;
    std::string path = dir.File("p." + ext);
    RunCommand("ffmpeg -v error -y -f lavfi -i color=c=" + color + ":s=16x16 -frames:v 1 " + ShellQuote(path));
    return ReadFileBytes(path);
}

// Half a second with a different tone on each channel, so the decoded samples show swapped or
// shifted data.
const std::string kTone = "-f lavfi -i 'aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=44100:d=0.5'";

// The options stand between input and output, so they apply to the file written, and its extension
// picks the container unless they name one. A failed run is recorded, but the path is still
// returned.
std::string MakeM4a(const CTempDir& dir, const std::string& name, const std::string& options = "-c:a aac -b:a 64k")
{
    std::string path = dir.File(name);
    std::string cmd = "ffmpeg -v error -y " + kTone + " " + options + " " + ShellQuote(path);
    EXPECT_EQ(RunCommand(cmd), 0) << cmd;
    return path;
}

// Reads a big-endian word, as MP4 sizes and counts are stored. Each byte goes through unsigned
// char so that values above 0x7F do not extend their sign. The caller must make sure that four
// bytes are there.
std::uint32_t Be32(const std::string& s, size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 | static_cast<unsigned char>(s[at + 3]);
}

void SetBe32(std::string& s, size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Offsets of the boxes on a path ("moov/udta/meta/ilst/\xA9too/data"), outermost
// first; empty when one is missing. Meta boxes have a version word before their children.
std::vector<size_t> BoxPath(const std::string& file, const std::string& path)
{
    std::vector<size_t> found;
    // The range that holds the boxes of the current level; it starts as the whole file and narrows
    // to the inside of each box found.
    size_t from = 0, to = file.size();
    std::istringstream names(path);
    for (std::string name; std::getline(names, name, '/');) {
        size_t pos = from;
        bool hit = false;
        while (pos + 8 <= to) {
            std::uint32_t size = Be32(file, pos);
            // A box shorter than its own header, or reaching past its parent, ends the search as
            // if the path were missing. The special sizes 0 and 1 are not followed either.
            if (size < 8 || pos + size > to)
                return {};
            if (file.compare(pos + 4, 4, name) == 0) {
                found.push_back(pos);
                // The children start behind the 8-byte header, and in meta behind 4 more bytes. A
                // meta box at 100 with size 60 gives the range 112 to 160. Among boxes of the same
                // name the first one is taken, so "moov/trak" means the first track.
                from = pos + 8 + (name == "meta" ? 4 : 0);
                to = pos + size;
                hit = true;
                break;
            }
            pos += size;
        }
        if (!hit)
            return {};
    }
    return found;
}

// Cuts the last box of the path out of the file, shrinking the boxes around it. Only
// for files whose media data lie before moov, where no chunk offset moves.
std::string CutBox(std::string file, const std::string& path)
{
    std::vector<size_t> boxes = BoxPath(file, path);
    EXPECT_FALSE(boxes.empty()) << path;
    // Chunk tables hold absolute file offsets. Bytes cut out behind the media leave those offsets
    // right; cut out before the media they would make them wrong.
    EXPECT_LT(BoxPath(file, "mdat")[0], BoxPath(file, "moov")[0]);
    size_t at = boxes.back();
    std::uint32_t size = Be32(file, at);
    // Each enclosing box loses the size of the cut one, and the last entry, the box itself, is
    // left out. Cutting 300 bytes of ilst lowers moov, udta and meta by 300 each.
    for (size_t i = 0; i + 1 < boxes.size(); ++i)
        SetBe32(file, boxes[i], Be32(file, boxes[i]) - size);
    return file.erase(at, size);
}

// Reads through CMp4Tag directly, without the factory. The tag is returned even when reading
// failed, so a caller that must tell a failure from an empty tag passes ok.
MUSIC_TAG ReadTag(const std::string& path, bool* ok = nullptr)
{
    MUSIC_STRUCT rec;
    bool done = CMp4Tag().ProcessTag(path, rec, true);
    if (ok)
        *ok = done;
    return rec.tag;
}

// Writes a tag the way the tag editor does: through the factory's tag writer.
bool WriteTag(const std::string& path, const MUSIC_TAG& tag)
{
    MUSIC_STRUCT rec;
    rec.strPath = path;
    // The type is worked out from the path and set by hand, because this record was never filled
    // by a read.
    rec.nType = GetMusicType(path);
    rec.tag = tag;
    return CMusicFactory().SetMusicTag(rec);
}

// Files beside the ones a test made: what a rewrite left behind.
std::vector<std::string> FolderNames(const CTempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting makes two listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// In the file the item names begin with the single byte A9, which is how BoxPath must be given
// them. The dump script prints the same character as UTF-8, two bytes.
const std::string kCopyright = "\xC2\xA9";  // (c) as mutagen prints it

// The box trees a tag is written into; the maker returns the file's path.
struct Layout {
    const char* name;
    // False when the file has no track to decode; the tests then skip ffprobe and the comparison
    // of the sound.
    bool audio;
    std::string (*make)(const CTempDir& dir);
};

std::string Base(const CTempDir& dir) { return MakeM4a(dir, "base.m4a"); }

// With the item list before the media, a list that grows or shrinks moves the media, and every
// track's chunk offsets must follow. The layouts lacking ilst, meta, udta or moov make the writer
// create the missing boxes.
const Layout kLayouts[] = {
    {"ItemListAfterTheMedia", true, Base},
    {"ItemListBeforeTheMedia", true, [](const CTempDir& dir) { return MakeM4a(dir, "fast.m4a", "-c:a aac -b:a 64k -movflags +faststart"); }},
    {"TwoTracksBeforeTheMedia", true,
     [](const CTempDir& dir) { return MakeM4a(dir, "two.mp4", "-map 0:a -map 0:a -c:a aac -b:a 64k -movflags +faststart"); }},
    {"QuickTimeUserDataWithoutMeta", true,
     [](const CTempDir& dir) {
         // The mov format under an m4a name gives user data without a meta box. The two checks
         // confirm that ffmpeg still builds this tree, since the case would otherwise test nothing
         // new.
         std::string path = MakeM4a(dir, "qt.m4a", "-c:a aac -b:a 64k -f mov");
         EXPECT_TRUE(BoxPath(ReadFileBytes(path), "moov/udta/meta").empty());
         EXPECT_FALSE(BoxPath(ReadFileBytes(path), "moov/udta").empty());
         return path;
     }},
    {"MetaWithoutItemList", true,
     [](const CTempDir& dir) {
         std::string path = dir.File("noilst.m4a");
         // Starts from the plain file, whose media lie before moov as CutBox demands, and removes
         // only the list so that an empty-handed meta box remains.
         WriteFileBytes(path, CutBox(ReadFileBytes(Base(dir)), "moov/udta/meta/ilst"));
         std::filesystem::remove(dir.File("base.m4a"));
         EXPECT_FALSE(BoxPath(ReadFileBytes(path), "moov/udta/meta").empty());
         return path;
     }},
    {"MoovWithoutUserData", true,
     [](const CTempDir& dir) {
         std::string path = dir.File("noudta.m4a");
         WriteFileBytes(path, CutBox(ReadFileBytes(Base(dir)), "moov/udta"));
         std::filesystem::remove(dir.File("base.m4a"));
         return path;
     }},
    {"NoMoov", false,
     [](const CTempDir& dir) {
         std::string path = dir.File("nomoov.m4a");
         // Two boxes, a 16-byte ftyp and an empty 8-byte free, 24 bytes in all. The length is
         // given because the text contains zero bytes, and the literals are split because the f of
         // the names would be read as another hex digit.
         WriteFileBytes(path, std::string("\0\0\0\x10" "ftypM4A \0\0\0\0\0\0\0\x08" "free", 24));
         return path;
     }},
};

// GoogleTest finds this by its name and uses it to show the layout's name in failures instead of
// its raw bytes.
void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

class Mp4TagLayout : public ::testing::TestWithParam<Layout> {};

}  // namespace

TEST_P(Mp4TagLayout, WrittenTagsAreReadByFfprobeAndMutagen)
{
    CReportCatcher ui;
    CTempDir dir;
    const std::string png = Picture("png");
    std::string pngFile = dir.File("cover.png");
    WriteFileBytes(pngFile, png);
    const bool audio = GetParam().audio;
    const std::string path = GetParam().make(dir);
    // Taken after the layout is made, so the comparison at the end finds any temporary file a
    // rewrite left behind.
    const std::vector<std::string> folder = FolderNames(dir);

    // An unusual mode, set before the rewrite, so that a file replaced by a new one with default
    // permissions would be noticed.
    chmod(path.c_str(), 0640);
    std::string pcm = audio ? DecodeS16(path) : std::string();
    // The second track has its own chunk table, so its sound is kept separately and compared after
    // the rewrites.
    const bool twoTracks = std::string(GetParam().name) == "TwoTracksBeforeTheMedia";
    std::string track2;
    if (twoTracks)
        RunCommand("ffmpeg -v error -i " + ShellQuote(path) + " -map 0:a:1 -f s16le -", &track2);

    MUSIC_TAG tag;
    tag.strTitle = "Caf\xC3\xA9 \xE2\x98\x95";
    tag.strArtist = "Artist";
    tag.strAlbum = "Album";
    tag.strYear = "2004";
    tag.strGenre = "Rock";
    tag.strTrack = "7/12";
    tag.strPicFile = pngFile;
    tag.bHasPic = true;
    ASSERT_TRUE(WriteTag(path, tag));

    std::vector<std::string> m = Mutagen(path);
    EXPECT_TRUE(HasLine(m, kCopyright + "nam=Caf\xC3\xA9 \xE2\x98\x95"));
    EXPECT_TRUE(HasLine(m, kCopyright + "ART=Artist"));
    EXPECT_TRUE(HasLine(m, kCopyright + "alb=Album"));
    EXPECT_TRUE(HasLine(m, kCopyright + "day=2004"));
    EXPECT_TRUE(HasLine(m, kCopyright + "gen=Rock"));  // mutagen names the genre number
    // The gnre item counts genres from 1 while the ID3 list counts from 0: Rock is 17 there and is
    // stored as 18, hex 0012.
    EXPECT_TRUE(HasLine(m, "raw gnre=0:0012"));
    // Only the track number is kept from "7/12"; the total is written as 0.
    EXPECT_TRUE(HasLine(m, "trkn=7/0"));
    // Type 14 marks a PNG picture and 13 a JPEG one.
    EXPECT_TRUE(HasLine(m, "covr=14:" + Hex(png)));
    if (audio) {
        auto probe = FfprobeTags(path);
        EXPECT_EQ(probe["title"], "Caf\xC3\xA9 \xE2\x98\x95");
        EXPECT_EQ(probe["artist"], "Artist");
        EXPECT_EQ(probe["album"], "Album");
        EXPECT_EQ(probe["date"], "2004");
        EXPECT_EQ(probe["genre"], "Rock");
        EXPECT_EQ(probe["track"], "7");
        // Compared inside EXPECT_TRUE so that a failure prints the message and not the whole sound
        // data.
        EXPECT_TRUE(DecodeS16(path) == pcm) << "the media no longer decode the same";
    }
    MUSIC_TAG back = ReadTag(path);
    EXPECT_EQ(back.strTitle, tag.strTitle);
    EXPECT_EQ(back.strArtist, "Artist");
    EXPECT_EQ(back.strAlbum, "Album");
    EXPECT_EQ(back.strYear, "2004");
    EXPECT_EQ(back.strGenre, "Rock");
    EXPECT_EQ(back.strTrack, "7");
    ASSERT_TRUE(back.bHasPic);
    // A picture is returned as a place in a file, not as bytes: path, offset and size. The offset
    // must therefore hold for the file as rewritten.
    EXPECT_EQ(back.strPicFile, path);
    EXPECT_EQ(ReadFileBytes(path).substr(back.nPicOffset, back.nPicSize), png);

    // Smaller again: the list shrinks, the media move back.
    MUSIC_TAG small;
    small.strTitle = "T";
    // Fields left empty in the record remove their items, so after this write only the title
    // remains of the managed ones.
    ASSERT_TRUE(WriteTag(path, small));
    m = Mutagen(path);
    EXPECT_TRUE(HasLine(m, kCopyright + "nam=T"));
    EXPECT_FALSE(HasLineStarting(m, "covr="));
    EXPECT_FALSE(HasLineStarting(m, kCopyright + "ART="));
    if (audio) {
        EXPECT_EQ(FfprobeTags(path)["title"], "T");
        EXPECT_TRUE(DecodeS16(path) == pcm) << "the media no longer decode the same";
    }
    if (twoTracks) {
        std::string now;
        RunCommand("ffmpeg -v error -i " + ShellQuote(path) + " -map 0:a:1 -f s16le -", &now);
        EXPECT_TRUE(now == track2) << "the second track moved wrongly";
    }
    struct stat st {};
    stat(path.c_str(), &st);
    // The mask keeps the permission bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FolderNames(dir), folder);
    EXPECT_TRUE(ui.Texts().empty());
}

// The layout names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, Mp4TagLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(Mp4Tag, ReadsTagsOthersWrote)
{
    CReportCatcher ui;
    CTempDir dir;
    const std::string jpeg = Picture("jpg");
    WriteFileBytes(dir.File("c.jpg"), jpeg);
    // The rows fix the reading rules. The album artist stands in only when the artist is missing.
    // A genre text that begins with a number from 1 to 126 is looked up counting from 1, so 80 is
    // Hard Rock, while 127 is past the list and stays text. Track number 0 reads as none, and
    // outer white space is dropped.
    const struct {
        // The doubled backslashes leave the escapes for Python to resolve, not for the C++
        // compiler.
        const char* edit;  // mutagen statements on tags t
        const char* title;
        const char* artist;
        const char* genre;
        const char* track;
    } cases[] = {
        {"t['\\xa9ART'] = ['Main']; t['aART'] = ['Album Artist']", "", "Main", "", ""},
        {"t['aART'] = ['Album Artist']", "", "Album Artist", "", ""},
        {"t['\\xa9gen'] = ['80']", "", "", "Hard Rock", ""},
        {"t['\\xa9gen'] = ['126']", "", "", "Dance Hall", ""},
        {"t['\\xa9gen'] = ['127']", "", "", "127", ""},
        {"t['\\xa9gen'] = ['80s']", "", "", "Hard Rock", ""},  // the number it begins with
        {"t['trkn'] = [(300, 12)]", "", "", "", "300"},
        {"t['trkn'] = [(0, 12)]", "", "", "", ""},
        {"t['trkn'] = [(5, 0)]", "", "", "", "5"},
        {"t['\\xa9nam'] = ['  spaced\\t ']", "spaced", "", "", ""},
        {"t['\\xa9nam'] = ['\\u00e9t\\u00e9 \\u2603']", "\xC3\xA9t\xC3\xA9 \xE2\x98\x83", "", "", ""},
    };
    std::string clean = MakeM4a(dir, "clean.m4a");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        // Each case edits its own copy of the untagged file, so no item of an earlier case can be
        // read by mistake.
        std::string path = dir.File("case" + std::to_string(n++) + ".m4a");
        std::filesystem::copy_file(clean, path);
        RunPythonScript(kEditScript, ShellQuote(path) + " " + ShellQuote(c.edit));
        bool ok = false;
        MUSIC_TAG tag = ReadTag(path, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(tag.strTitle, c.title);
        EXPECT_EQ(tag.strArtist, c.artist);
        EXPECT_EQ(tag.strGenre, c.genre);
        EXPECT_EQ(tag.strTrack, c.track);
        EXPECT_FALSE(tag.bHasPic);
    }

    // ffmpeg's own tags, and a cover mutagen added.
    std::string path = MakeM4a(dir, "ffmpeg.m4a",
                               "-c:a aac -metadata title=Name -metadata artist=Who -metadata album=Where "
                               "-metadata date=1999 -metadata genre=Jazz -metadata track=3/9");
    RunPythonScript(kEditScript, ShellQuote(path) + " " + ShellQuote("t['covr'] = [MP4Cover(open('" + dir.File("c.jpg") + "', 'rb').read(), MP4Cover.FORMAT_JPEG)]"));
    MUSIC_STRUCT rec;  // through the factory, as the list reads it
    ASSERT_TRUE(ReadRecord(path, rec));
    EXPECT_GT(rec.format.llLengthMs, 0);
    EXPECT_EQ(rec.tag.strTitle, "Name");
    EXPECT_EQ(rec.tag.strArtist, "Who");
    EXPECT_EQ(rec.tag.strAlbum, "Where");
    EXPECT_EQ(rec.tag.strYear, "1999");
    EXPECT_EQ(rec.tag.strGenre, "Jazz");
    EXPECT_EQ(ReadTag(path).strTrack, "3");
    ASSERT_TRUE(rec.tag.bHasPic);
    // Cutting the bytes out at the reported offset proves that it points at the picture itself and
    // not at the atom's header.
    EXPECT_EQ(ReadFileBytes(path).substr(rec.tag.nPicOffset, rec.tag.nPicSize), jpeg);
    EXPECT_TRUE(ui.Texts().empty());
}

TEST(Mp4Tag, ManagedItemsAreReplacedAndTheRestKept)
{
    CReportCatcher ui;
    CTempDir dir;
    const std::string jpeg = Picture("jpg"), png = Picture("png", "blue");
    // The list lies before the media here, so each change of its size also moves the media; the
    // decoded sound is compared for that reason.
    std::string path = MakeM4a(dir, "a.m4a", "-c:a aac -b:a 64k -movflags +faststart");
    // Plants items the writer manages, in forms it does not write itself (album artist, text
    // genre), next to a comment and a compilation flag that it must leave alone.
    RunPythonScript(kEditScript,
              ShellQuote(path) + " " +
                  ShellQuote("t['\\xa9ART'] = ['Old']; t['aART'] = ['Band']; t['\\xa9gen'] = ['80s']; "
                             "t['\\xa9alb'] = ['Gone']; t['\\xa9cmt'] = ['keep me']; t['cpil'] = True; "
                             "t['covr'] = [MP4Cover(bytes.fromhex('" + Hex(jpeg) + "'), MP4Cover.FORMAT_JPEG)]"));
    std::string pcm = DecodeS16(path);

    // The picture read from the file itself goes back in unchanged.
    MUSIC_STRUCT rec;
    ASSERT_TRUE(ReadRecord(path, rec));
    // The picture now refers to the very file about to be rewritten, so its bytes must be taken
    // over before the old content is gone.
    ASSERT_TRUE(rec.tag.bHasPic);
    rec.tag.strArtist = "New";
    rec.tag.strAlbum.clear();
    rec.tag.strGenre = "Dance Hall";
    rec.tag.strTrack = "7/12";
    ASSERT_TRUE(CMusicFactory().SetMusicTag(rec));
    std::vector<std::string> m = Mutagen(path);
    EXPECT_TRUE(HasLine(m, "raw " + kCopyright + "ART=1:" + Hex("New")));
    // If this item stayed, the reader would show it as the artist as soon as the artist proper is
    // cleared.
    EXPECT_FALSE(HasLineStarting(m, "raw aART="));  // it would stand in for a cleared artist
    EXPECT_FALSE(HasLineStarting(m, "raw " + kCopyright + "alb="));
    // Dance Hall is 125 in the ID3 list, so 126 is stored, hex 7e. The earlier text genre has to
    // go, or the file would carry two genres.
    EXPECT_TRUE(HasLine(m, "raw gnre=0:007e"));
    EXPECT_FALSE(HasLineStarting(m, "raw " + kCopyright + "gen="));
    // Eight bytes: two unused, the number 7, the total 0, two unused.
    EXPECT_TRUE(HasLine(m, "raw trkn=0:0000000700000000"));
    EXPECT_TRUE(HasLine(m, "raw covr=13:" + Hex(jpeg)));
    EXPECT_TRUE(HasLine(m, kCopyright + "cmt=keep me"));
    EXPECT_TRUE(HasLine(m, "cpil=True"));
    EXPECT_TRUE(DecodeS16(path) == pcm);
    // A cleared artist stays cleared.
    rec.tag.strArtist.clear();
    ASSERT_TRUE(CMusicFactory().SetMusicTag(rec));
    ASSERT_TRUE(ReadRecord(path, rec));
    // Read back from the file: with the album artist gone too, nothing fills in for the empty
    // artist.
    EXPECT_EQ(rec.tag.strArtist, "");

    // Numbers must fit 16 bits: 65535 is stored as ffff, while 70000, 0 and "abc" leave the track
    // out. An empty genre writes no item, unlike an unknown one, which writes 0. Blues, the first
    // of the list, is stored as 1.
    const struct {
        const char* genre;
        const char* track;
        const std::string* picture;  // none: no picture in the record
        // Lines in present must match whole; absent holds beginnings of lines, so an item is
        // caught whatever its value.
        std::vector<std::string> present, absent;
        const char* genreRead;
    } cases[] = {
        // A genre outside the list is number 0 (none); a track that is no number is left out.
        {"Polka-Core", "abc", &png, {"raw gnre=0:0000", "raw covr=14:" + Hex(png)},
         {"raw " + kCopyright + "gen=", "raw trkn="}, ""},
        {"Rock", "65535", nullptr, {"raw gnre=0:0012", "raw trkn=0:0000ffff00000000"}, {"raw covr="}, "Rock"},
        {"", "70000", nullptr, {}, {"raw gnre=", "raw " + kCopyright + "gen=", "raw trkn="}, ""},
        {"Blues", "0", &jpeg, {"raw gnre=0:0001", "raw covr=13:" + Hex(jpeg)}, {"raw " + kCopyright + "gen=", "raw trkn="},
         "Blues"},
    };
    // The cases run one after another on the same file, so absent items also show that what the
    // previous case wrote was removed, such as the PNG cover before the second case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.genre);
        MUSIC_TAG tag;
        tag.strTitle = "x";
        tag.strGenre = c.genre;
        tag.strTrack = c.track;
        if (c.picture) {
            // The name has no extension, so the picture type, 14 or 13, can only come from the
            // content.
            tag.strPicFile = dir.File("picture");
            WriteFileBytes(tag.strPicFile, *c.picture);
            tag.bHasPic = true;
        }
        ASSERT_TRUE(WriteTag(path, tag));
        m = Mutagen(path);
        for (const std::string& line : c.present)
            EXPECT_TRUE(HasLine(m, line)) << line;
        for (const std::string& prefix : c.absent)
            EXPECT_FALSE(HasLineStarting(m, prefix)) << prefix;
        EXPECT_EQ(ReadTag(path).strGenre, c.genreRead);
    }

    // A picture file that cannot be read leaves the cover as it is; a record
    // without text or picture leaves the file alone.
    MUSIC_TAG tag;
    tag.strTitle = "y";
    tag.strPicFile = dir.File("missing.png");
    tag.bHasPic = true;
    ASSERT_TRUE(WriteTag(path, tag));
    // The JPEG is the one written by the last case of the table; an unreadable picture file must
    // neither remove it nor fail the write.
    EXPECT_TRUE(HasLine(Mutagen(path), "raw covr=13:" + Hex(jpeg)));
    std::string before = ReadFileBytes(path);
    EXPECT_TRUE(WriteTag(path, MUSIC_TAG()));
    // Writing an empty record counts as success but changes no byte, so it is no way to clear a
    // tag.
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_TRUE(DecodeS16(path) == pcm);
    EXPECT_TRUE(ui.Texts().empty());
}

TEST(Mp4Tag, ALinkedFileIsRewrittenAndTheLinkKept)
{
    CReportCatcher ui;
    CTempDir dir;
    std::string path = MakeM4a(dir, "real.m4a");
    std::string link = dir.File("link.m4a");
    // A rewrite that swapped in a new file under the given name would turn the link into a plain
    // file and leave the real one with its old tag. The title is therefore read back through the
    // real path.
    std::filesystem::create_symlink(path, link);
    MUSIC_TAG tag;
    tag.strTitle = "Through";
    ASSERT_TRUE(WriteTag(link, tag));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadTag(path).strTitle, "Through");
}

TEST(Mp4Tag, DamagedAtomTreesAreRefusedAndTheFileKept)
{
    CTempDir dir;
    std::string good = MakeM4a(dir, "good.m4a", "-c:a aac -b:a 64k -movflags +faststart -metadata title=Good");
    const std::string bytes = ReadFileBytes(good);
    // Offset of the last box on the path within the undamaged bytes. A missing box is recorded as
    // a failure, and 0 is returned so that the test can go on.
    auto at = [&](const std::string& path) {
        std::vector<size_t> p = BoxPath(bytes, path);
        EXPECT_FALSE(p.empty()) << path;
        return p.empty() ? 0 : p.back();
    };
    const size_t moov = at("moov"), ilst = at("moov/udta/meta/ilst"), item = at("moov/udta/meta/ilst/\xA9nam"),
                 data = at("moov/udta/meta/ilst/\xA9nam/data"), stco = at("moov/trak/mdia/minf/stbl/stco"),
                 udta = at("moov/udta");
    // Each case overwrites one four-byte field. A data atom needs 16 bytes (header, type, locale),
    // so 12 is too short. udta + 8 is the size of the first child, and stco + 12 is the entry
    // count behind header and version word. Reading a tag needs no chunk table, so only that case
    // stays readable.
    const struct {
        const char* name;
        size_t offset;
        std::uint32_t value;
        bool readable;  // the tag can still be read
    } cases[] = {
        {"item longer than its list", item, Be32(bytes, ilst) + 8, false},
        {"data atom too short for its header", data, 12, false},
        {"item size below a header", item, 5, false},
        {"moov past the end of the file", moov, static_cast<std::uint32_t>(bytes.size()), false},
        {"size 0 inside user data", udta + 8, 0, false},
        {"chunk table counting past its box", stco + 12, 1000000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from the intact bytes, so each file has exactly one fault.
        std::string damaged = bytes;
        SetBe32(damaged, c.offset, c.value);
        std::string path = dir.File("damaged.m4a");
        WriteFileBytes(path, damaged);
        const std::vector<std::string> folder = FolderNames(dir);
        CReportCatcher ui;

        MUSIC_STRUCT rec;
        rec.strPath = path;
        rec.nType = TYPE_M4A;
        rec.tag.strTitle = "New";
        EXPECT_FALSE(CMusicFactory().SetMusicTag(rec));
        EXPECT_TRUE(ReadFileBytes(path) == damaged);
        // A refused write must leave neither a changed file nor a temporary one beside it.
        EXPECT_EQ(FolderNames(dir), folder);
        ASSERT_EQ(ui.Texts().size(), 1u);
        // Only the end of the message is compared, the path and the 3 characters of " - " before
        // it, because the cases may report different texts.
        EXPECT_EQ(ui.Texts()[0].substr(ui.Texts()[0].size() - path.size() - 3), " - " + path);

        COtherMusic reader(path.c_str());
        reader.m_music.nType = TYPE_M4A;
        // Set beforehand to show that a failed read leaves the record as it was instead of
        // emptying it.
        reader.m_music.tag.strTitle = "kept";
        EXPECT_EQ(reader.GetMusicTag(), c.readable);
        EXPECT_EQ(reader.m_music.tag.strTitle, c.readable ? "Good" : "kept");
    }

    // A file cut short inside its media: the tag before it still reads, but no
    // rewrite copies a box that is not all there.
    std::string cut = dir.File("cut.m4a");
    // The media come last in this file, so the missing 100 bytes belong to mdat and the whole tag
    // is still there.
    WriteFileBytes(cut, bytes.substr(0, bytes.size() - 100));
    CReportCatcher ui;
    bool ok = false;
    EXPECT_EQ(ReadTag(cut, &ok).strTitle, "Good");
    EXPECT_TRUE(ok);
    MUSIC_TAG tag;
    tag.strTitle = "New";
    EXPECT_FALSE(WriteTag(cut, tag));
    EXPECT_EQ(ReadFileBytes(cut), bytes.substr(0, bytes.size() - 100));
    EXPECT_EQ(ui.Texts(), std::vector<std::string>{"The MP4 atoms of the file are damaged. - " + cut});

    // An empty movie box before the real one: whose chunk tables address the media is
    // unclear, so a rewrite that moves the media is refused.
    std::string twice = dir.File("twice.m4a");
    // Puts an 8-byte moov without children in front of the real one. The explicit length keeps the
    // zero bytes of the literal.
    const std::string twoMovies = bytes.substr(0, moov) + std::string("\0\0\0\x08moov", 8) + bytes.substr(moov);
    WriteFileBytes(twice, twoMovies);
    EXPECT_FALSE(WriteTag(twice, tag));
    EXPECT_TRUE(ReadFileBytes(twice) == twoMovies);

    // Not an MP4 file at all.
    std::string text = dir.File("text.m4a");
    // Read as a box, the first four letters give a size of about 1.8 billion, far past the 32
    // bytes of the file, so there is no box to start from.
    WriteFileBytes(text, "just some words, no boxes at all");
    EXPECT_FALSE(WriteTag(text, tag));
    EXPECT_EQ(ReadFileBytes(text), "just some words, no boxes at all");
}
