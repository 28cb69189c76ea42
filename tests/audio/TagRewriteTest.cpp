// Tag writes on files as their owner set them up, for every type whose tags we write:
// read-only files, links, other owners, hard links, ACLs and extended attributes,
// read-only folders, files gone meanwhile; the cover picture's kind in each tag; and the
// copies other tools keep of WMA fields.
#include "audio/MusicFactory.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace {

const char* const kTypes[] = {"mp3", "ogg", "wma", "m4a"};

// Half a second of tone with a title, in the type the extension names.
std::string MakeTagged(const CTempDir& dir, const std::string& name, const std::string& ext,
                       const std::string& metadata = "-metadata title=Old")
{
    const std::string path = dir.File(name + "." + ext);
    const std::string codec = ext == "mp3"   ? "libmp3lame"
                              : ext == "ogg" ? "libvorbis"
                              : ext == "m4a" ? "aac"
                                             : "wmav2 -f asf";
    EXPECT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i sine=d=0.5:sample_rate=44100 -c:a " + codec + " " +
                         metadata + " " + ShellQuote(path)),
              0);
    return path;
}

MUSIC_STRUCT RecordFor(const std::string& path)
{
    MUSIC_STRUCT rec;
    EXPECT_TRUE(ReadRecord(path, rec)) << path;
    rec.strPath = path;
    return rec;
}

bool WriteTitle(const std::string& path, const std::string& title)
{
    MUSIC_STRUCT rec = RecordFor(path);
    rec.tag.strTitle = title;
    return CMusicFactory().SetMusicTag(rec);
}

std::string TitleOf(const std::string& path) { return RecordFor(path).tag.strTitle; }

struct stat StatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// Names in the folder that none of the expected ones is: temporaries left behind.
std::vector<std::string> Strangers(const CTempDir& dir, const std::vector<std::string>& expected)
{
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = e.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            left.push_back(name);
    }
    return left;
}

// Runs op as the user nobody when this is root, whose rights would hide the case: the
// texts it reported, "written" when it wrote, or "" when the user could not be changed.
std::string WrittenAsNobody(const std::function<bool()>& op)
{
    auto run = [&op] {
        CReportCatcher ui;
        if (op())
            return std::string("written");
        const auto texts = ui.Texts();
        return texts.empty() ? std::string("failed") : texts.back();
    };
    return AsNobody(run);
}

TEST(TagRewrite, AReadOnlyFileIsRefusedWithOneMessageForEveryType)
{
    // Mode 0444 in a writable folder: refused for its owner and for root alike.
    for (const char* ext : kTypes) {
        SCOPED_TRACE(ext);
        CTempDir dir;
        const std::string path = MakeTagged(dir, "song", ext);
        MUSIC_STRUCT rec = RecordFor(path);
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        const std::string before = ReadFileBytes(path);
        CReportCatcher ui;
        rec.tag.strTitle = "New";
        EXPECT_FALSE(CMusicFactory().SetMusicTag(rec));
        EXPECT_EQ(ui.Texts(), std::vector<std::string>{"Can't write the file. Permission denied - " + path});
        EXPECT_TRUE(ReadFileBytes(path) == before);
        EXPECT_EQ(StatOf(path).st_mode & 07777, 0444u);
        EXPECT_EQ(Strangers(dir, {"song." + std::string(ext)}), std::vector<std::string>{});
    }
}

TEST(TagRewrite, AclsAndExtendedAttributesStay)
{
    // An ACL that keeps a user out and lets a group write, and an attribute of the user's.
    for (const char* ext : kTypes) {
        SCOPED_TRACE(ext);
        CTempDir dir;
        const std::string path = MakeTagged(dir, "song", ext);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        if (!GiveAclAndAttribute(path))
            GTEST_SKIP() << "this file system keeps no ACLs or user attributes";
        const std::string before = AccessOf(path);
        ASSERT_NE(before.find("group:nogroup:rw-"), std::string::npos) << before;
        ASSERT_NE(before.find("user.x=\"kept\""), std::string::npos) << before;
        ASSERT_TRUE(WriteTitle(path, "A much longer title than the old one, to grow the tag"));
        EXPECT_EQ(TitleOf(path), "A much longer title than the old one, to grow the tag");
        EXPECT_EQ(AccessOf(path), before);
        EXPECT_EQ(Strangers(dir, {"song." + std::string(ext)}), std::vector<std::string>{});
    }
}

TEST(TagRewrite, AWritableFileInAReadOnlyFolderIsEditedInPlace)
{
    if (kThreadSanitizer && geteuid() == 0)
        GTEST_SKIP() << "the rewrite runs as nobody in a child forked from this threaded process, and "
                        "ThreadSanitizer ends a forked child that starts a thread";
    if (geteuid() == 0 && WrittenAsNobody([] { return true; }).empty())
        GTEST_SKIP() << "cannot run as another user";
    for (const char* ext : kTypes) {
        SCOPED_TRACE(ext);
        CTempDir top;
        ASSERT_EQ(chmod(top.Path().c_str(), 0755), 0);
        const std::string dir = top.File("album");
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        const std::string name = "song." + std::string(ext);
        const std::string path = dir + "/" + name;
        std::filesystem::rename(MakeTagged(top, "song", ext), path);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        // Held open, the file's inode number cannot pass to a new file.
        std::ifstream held(path);
        const struct stat before = StatOf(path);
        for (const char* title : {"A much longer title than the old one, to grow the tag", "New"}) {
            EXPECT_EQ(WrittenAsNobody([&] { return WriteTitle(path, title); }), "written");
            EXPECT_EQ(TitleOf(path), title);
        }
        const struct stat after = StatOf(path);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(ProbeAudio(path, "-show_entries stream=codec_type -of csv=p=0"), "audio");
        EXPECT_EQ(std::filesystem::directory_iterator(dir)->path().filename().string(), name);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
        chmod(dir.c_str(), 0755);
    }
}

TEST(TagRewrite, AFileGoneMeanwhileIsReportedOnce)
{
    for (const char* ext : kTypes) {
        SCOPED_TRACE(ext);
        CTempDir dir;
        const std::string path = MakeTagged(dir, "song", ext);
        MUSIC_STRUCT rec = RecordFor(path);
        ASSERT_EQ(unlink(path.c_str()), 0);
        CReportCatcher ui;
        rec.tag.strTitle = "New";
        EXPECT_FALSE(CMusicFactory().SetMusicTag(rec));
        EXPECT_EQ(ui.Texts(), std::vector<std::string>{"Can't open the file. - " + path});
        EXPECT_EQ(Strangers(dir, {}), std::vector<std::string>{});
    }
}

TEST(TagRewrite, LinksOwnersModesAndHardLinksAreKept)
{
    const bool root = geteuid() == 0;
    enum class Way { SymbolicLink, OtherOwner, HardLink, SymbolicLinkToHardLink };
    const struct {
        const char* name;
        Way way;
    } cases[] = {
        {"symbolic link", Way::SymbolicLink},
        {"other owner", Way::OtherOwner},
        {"hard link", Way::HardLink},
        {"link to a hard-linked file", Way::SymbolicLinkToHardLink},
    };
    for (const auto& c : cases) {
        if (c.way == Way::OtherOwner && !root)
            continue;  // only root can give a file away
        for (const char* ext : kTypes) {
            SCOPED_TRACE(std::string(c.name) + " " + ext);
            CTempDir dir;
            const std::string real = MakeTagged(dir, "real", ext);
            const std::string other = dir.File(std::string("other.") + ext);
            ASSERT_EQ(chmod(real.c_str(), 0640), 0);
            std::string edited = real;
            if (c.way == Way::SymbolicLink || c.way == Way::SymbolicLinkToHardLink) {
                std::filesystem::create_symlink(real, other);
                edited = other;
            }
            if (c.way == Way::HardLink || c.way == Way::SymbolicLinkToHardLink)
                std::filesystem::create_hard_link(real, dir.File("third"));
            if (c.way == Way::OtherOwner) {
                ASSERT_EQ(chown(real.c_str(), 4321, 4322), 0);
            }
            const struct stat before = StatOf(real);

            CReportCatcher ui;
            // A longer title grows the tag, a shorter one shrinks it: both land whole.
            for (const char* title : {"A much longer title than the old one, to grow the tag", "New"}) {
                ASSERT_TRUE(WriteTitle(edited, title));
                EXPECT_EQ(TitleOf(real), title);
            }
            EXPECT_TRUE(ui.Texts().empty());
            const struct stat after = StatOf(real);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(after.st_nlink, before.st_nlink);
            if (c.way == Way::SymbolicLink || c.way == Way::SymbolicLinkToHardLink) {
                EXPECT_TRUE(std::filesystem::is_symlink(other));
            }
            if (c.way == Way::HardLink || c.way == Way::SymbolicLinkToHardLink) {
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_TRUE(ReadFileBytes(dir.File("third")) == ReadFileBytes(real));
            }
            // The sound is untouched and the file is still whole for another reader.
            EXPECT_EQ(ProbeAudio(real, "-show_entries stream=codec_type -of csv=p=0"), "audio");
            std::vector<std::string> names = {"real." + std::string(ext)};
            if (c.way == Way::SymbolicLink || c.way == Way::SymbolicLinkToHardLink)
                names.push_back("other." + std::string(ext));
            if (c.way == Way::HardLink || c.way == Way::SymbolicLinkToHardLink)
                names.push_back("third");
            EXPECT_EQ(Strangers(dir, names), std::vector<std::string>{});
        }
    }
}

// The first picture of a file: its MIME type (MP3, WMA, Ogg; for MP4 the data type as
// mutagen reads it), the hex of its first 8 bytes and its size in bytes.
constexpr const char* kPictureScript = R"py(
import sys, base64
import mutagen
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
kind = type(f).__name__
if kind == 'MP3':
    p = f.tags.getall('APIC')[0]
    kind, data = p.mime, p.data
elif kind == 'MP4':
    c = f.tags['covr'][0]
    kind, data = str(int(c.imageformat)), bytes(c)
elif kind == 'ASF':
    b = f.tags['WM/Picture'][0].value
    size, pos = int.from_bytes(b[1:5], 'little'), 5
    end = pos
    while b[end:end + 2] != b'\0\0':
        end += 2
    kind = b[pos:end].decode('utf-16-le')
    pos = end + 2
    while b[pos:pos + 2] != b'\0\0':
        pos += 2
    data = b[pos + 2:pos + 2 + size]
else:
    p = Picture(base64.b64decode(f.tags['metadata_block_picture'][0]))
    kind, data = p.mime, p.data
print(kind, data[:8].hex(), len(data))
)py";

TEST(TagRewrite, CoversCarryTheirRealTypeAndMp4HoldsOnlyJpegPngOrBmp)
{
    CTempDir dir;
    std::string encoders;
    RunCommand("ffmpeg -v error -encoders", &encoders);
    const struct {
        const char* file;      // made by ffmpeg from the same test picture
        const char* mime;      // in ID3, WMA and Ogg pictures
        int mp4;               // the MP4 data type
        bool converted;        // stored in the MP4 file as PNG
    } pictures[] = {
        {"p.jpg", "image/jpeg", 13, false}, {"p.png", "image/png", 14, false}, {"p.bmp", "image/bmp", 27, false},
        {"p.gif", "image/gif", 14, true},   {"p.tif", "image/tiff", 14, true}, {"p.tga", "image/x-tga", 14, true},
        {"p.pcx", "image/x-pcx", 14, true}, {"p.jp2", "image/jp2", 14, true},
        // The bytes say what a picture is, not its name.
        {"png-named.jpg", "image/png", 14, false},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.file);
        const std::string file = p.file;
        if (file == "p.jp2" && encoders.find("jpeg2000") == std::string::npos)
            continue;
        const std::string picture = dir.File(p.file);
        const std::string made = file == "png-named.jpg" ? dir.File("made.png") : picture;
        const std::string codec = file == "p.jp2" ? " -c:v jpeg2000 -pix_fmt rgb24" : file == "p.pcx" || file == "p.tga" ? " -pix_fmt rgb24" : "";
        ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=s=32x24 -frames:v 1" + codec + " " + ShellQuote(made)), 0);
        if (made != picture)
            std::filesystem::rename(made, picture);
        const std::string bytes = ReadFileBytes(picture);
        for (const char* ext : kTypes) {
            SCOPED_TRACE(ext);
            const std::string path = MakeTagged(dir, "song", ext);
            MUSIC_STRUCT rec = RecordFor(path);
            rec.tag.strPicFile = picture;
            rec.tag.bHasPic = true;
            rec.tag.nPicOffset = 0;
            rec.tag.nPicSize = static_cast<std::int32_t>(bytes.size());
            CReportCatcher ui;
            ASSERT_TRUE(CMusicFactory().SetMusicTag(rec));
            EXPECT_TRUE(ui.Texts().empty());
            std::istringstream got(RunPythonScript(kPictureScript, ShellQuote(path)));
            std::string kind, head;
            size_t size = 0;
            got >> kind >> head >> size;
            if (std::string(ext) != "m4a") {
                EXPECT_EQ(kind, p.mime);
                EXPECT_EQ(size, bytes.size());
                continue;
            }
            // ffprobe shows a cover by its data type: 13 JPEG, 14 PNG, 27 BMP.
            std::string shown;
            RunCommand("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of csv=p=0 " +
                           ShellQuote(path),
                       &shown);
            EXPECT_EQ(shown, std::string(p.mp4 == 13 ? "mjpeg" : p.mp4 == 14 ? "png" : "bmp") + ",32,24\n");
            if (p.converted) {
                EXPECT_EQ(head, "89504e470d0a1a0a");  // a PNG file
            } else {
                EXPECT_EQ(size, bytes.size());
            }
            // Read back, the picture is there for the next write.
            EXPECT_TRUE(RecordFor(path).tag.bHasPic);
        }
    }
}

std::map<std::string, std::string> ProbeTags(const std::string& path)
{
    std::string out;
    RunCommand("ffprobe -v error -show_entries format_tags -of default=nw=1 " + ShellQuote(path), &out);
    std::map<std::string, std::string> tags;
    for (const std::string& line : TextLines(out)) {
        size_t eq = line.find('=');
        if (line.rfind("TAG:", 0) == 0 && eq != std::string::npos)
            tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
    return tags;
}

TEST(TagRewrite, WmaEditsReplaceTheCopiesOtherToolsKeep)
{
    CTempDir dir;
    // ffmpeg keeps "title" and "date" beside the description's fields; other tools
    // use further plain names.
    const std::string path =
        MakeTagged(dir, "song", "wma",
                   "-metadata title=Old -metadata date=2001 -metadata genre=Rock -metadata track=3 "
                   "-metadata TRACKNUMBER=3 -metadata year=2001 -metadata album=OldAl -metadata WM/GenreID=17 -metadata mood=Kept");
    MUSIC_STRUCT rec = RecordFor(path);
    rec.tag.strTitle = "New";
    rec.tag.strYear = "2024";
    rec.tag.strAlbum = "Album";
    rec.tag.strGenre = "Chillwave";  // outside the genre list: no genre number
    rec.tag.strTrack = "";
    ASSERT_TRUE(CMusicFactory().SetMusicTag(rec));
    auto tags = ProbeTags(path);
    EXPECT_EQ(tags["title"], "New");
    EXPECT_EQ(tags["album"], "Album");
    EXPECT_EQ(tags["genre"], "Chillwave");
    EXPECT_EQ(tags["WM/Year"], "2024");
    EXPECT_EQ(tags.count("date"), 0u);
    EXPECT_EQ(tags.count("year"), 0u);
    EXPECT_EQ(tags.count("track"), 0u);
    EXPECT_EQ(tags.count("TRACKNUMBER"), 0u);
    EXPECT_EQ(tags.count("WM/GenreID"), 0u);
    EXPECT_EQ(tags["mood"], "Kept");
    const MUSIC_TAG back = RecordFor(path).tag;
    EXPECT_EQ(back.strTitle, "New");
    EXPECT_EQ(back.strTrack, "");  // no track, not "00"
    EXPECT_EQ(back.strYear, "2024");

    rec.tag.strTrack = "7";
    ASSERT_TRUE(CMusicFactory().SetMusicTag(rec));
    EXPECT_EQ(ProbeTags(path)["track"], "7");
    EXPECT_EQ(RecordFor(path).tag.strTrack, "07");  // as the list shows tracks
}

}  // namespace
