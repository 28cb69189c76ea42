// The group edits: one value for one tag field of many items, the numbering of tracks,
// the dialog's choices and checks, the cover picture, and what lands in real files of
// every type that keeps tags.
#include "app/list/FileListCtrl.h"
#include "app/tags/GroupEditDlg.h"
#include "app/tags/TagEditDlg.h"
#include "app/frame/MainFrame.h"
#include "app/frame/TunemillConverterApp.h"
#include "audio/MusicFactory.h"
#include "platform/core/Profile.h"
#include "tests/app/AppTestSupport.h"

#include <QComboBox>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

namespace {

// Per file: album|artist|year|track|picture, where picture is "same" when the file's
// cover picture equals the expected file's bytes, "none" without one, else "differs".
constexpr const char* kDumpScript = R"py(
import sys, base64
import mutagen
from mutagen.flac import Picture
expected = open(sys.argv[1], 'rb').read() if sys.argv[1] != '-' else None
for path in sys.argv[2:]:
    f = mutagen.File(path)
    t = f.tags if f.tags is not None else {}
    def first(key):
        v = t.get(key)
        if isinstance(v, list):
            v = v[0] if v else None
        return '' if v is None else str(v)
    kind = type(f).__name__
    if kind == 'MP3':
        fields = [first('TALB'), first('TPE1'), first('TDRC') or first('TYER'), first('TRCK')]
        pics = [fr.data for fr in f.tags.getall('APIC')] if f.tags else []
    elif kind == 'MP4':
        trkn = t.get('trkn')
        fields = [first('\xa9alb'), first('\xa9ART'), first('\xa9day'), str(trkn[0][0]) if trkn else '']
        pics = [bytes(c) for c in t.get('covr', [])]
    elif kind == 'ASF':
        fields = [first('WM/AlbumTitle'), first('Author'), first('WM/Year'), first('WM/TrackNumber')]
        pics = []
        for attr in t.get('WM/Picture', []):
            b = attr.value
            size, pos = int.from_bytes(b[1:5], 'little'), 5
            for _ in range(2):  # MIME type and description, zero-terminated UTF-16
                while b[pos:pos + 2] != b'\0\0':
                    pos += 2
                pos += 2
            pics.append(b[pos:pos + size])
    else:
        fields = [first('album'), first('artist'), first('date'), first('tracknumber')]
        pics = [Picture(base64.b64decode(v)).data for v in t.get('metadata_block_picture', [])]
    pic = 'none' if not pics else 'same' if pics[0] == expected else 'differs'
    print('|'.join(fields + [pic]))
)py";

// Reads the tags with mutagen instead of the program's own reader, so a mistake shared by that
// reader and the writer cannot hide. The result has one line per path, in the order given. With
// the default picture "-" there is nothing to compare with, and a file that has a cover reports
// "differs".
std::vector<std::string> DumpTags(const std::vector<std::string>& paths, const std::string& picture = "-")
{
    std::string args = ShellQuote(picture);
    for (const std::string& p : paths)
        args += " " + ShellQuote(p);
    return TextLines(RunPythonScript(kDumpScript, args));
}

// The album as ffprobe reads it (container or stream tag).
std::string ProbeAlbum(const std::string& path)
{
    std::string out;
    // Both the container's and the streams' tags are asked for, because the place of the album
    // depends on the file type. The first line printed is used, and no line at all gives an empty
    // string.
    RunCommand("ffprobe -v error -show_entries format_tags=album:stream_tags=album -of default=nw=1:nk=1 " +
                   ShellQuote(path),
               &out);
    return TextLines(out).empty() ? std::string() : TextLines(out).front();
}

// A 40 x 30 PNG picture.
std::string MakePng(const CTempDir& dir, const std::string& name)
{
    const std::string path = dir.File(name);
    // EXPECT is used because a function that returns a value cannot use ASSERT. The path is
    // returned even when ffmpeg fails, and the caller's own checks then fail too.
    EXPECT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=s=40x30 -frames:v 1 " + ShellQuote(path)), 0);
    return path;
}

// Reads the file with the program's own reader, giving the record a list row is made from. Where a
// test calls it again after an edit, it shows what the program finds in the file and not what the
// list remembers.
MUSIC_STRUCT Record(const std::string& path)
{
    MUSIC_STRUCT rec;
    EXPECT_TRUE(ReadRecord(path, rec)) << path;
    return rec;
}

// click() runs the button's handlers before it returns, so the dialog's state can be checked on
// the next line. The id must belong to a push button, because the cast is not checked.
void Click(CDialog& dlg, int id) { static_cast<QPushButton*>(dlg.GetDlgItem(id))->click(); }

QStringList Entries(CGroupEditDlg& dlg)
{
    QStringList list;
    for (int i = 0; i < dlg.m_cbValue->count(); ++i)
        list << dlg.m_cbValue->itemText(i);
    return list;
}

// Members are destroyed in reverse order, so the prompt goes before the frame, and the folder with
// the audio files goes last. The frame pointer refers to an object the fixture owns. Tests that
// need another kind of prompt, or an application object of their own, are plain TESTs further
// down.
class GroupEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = &fixture.Create();
        // Lets the work posted by the creation finish first, so it cannot run in the middle of a
        // test or touch the items added there.
        fixture.Pump();
    }
    CFileListCtrl& List() { return frame->GetListCtrl(); }
    void Add(const MUSIC_STRUCT& rec, bool selected = false)
    {
        List().AppendItem(rec);
        // The new item is the last row, so its index is the count less one.
        List().SetSelected(List().GetItemCount() - 1, selected);
    }
    // Types value into the group edit dialog and presses OK; every showing is counted.
    void Answer(const std::string& value)
    {
        // The value is captured by copy, because the handler runs long after Answer() has
        // returned. The cast to a reference throws if another kind of dialog appears, which fails
        // the test instead of typing into the wrong window.
        prompt.onDialog = [this, value](CDialog& d) {
            auto& dlg = dynamic_cast<CGroupEditDlg&>(d);
            ++shown;
            dlg.SetDlgItemText(IDC_GROUP_VALUE, value);
            Click(dlg, IDOK);
        };
    }

    CTempDir dir;
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CMainFrame* frame = nullptr;
    // Answer() does not reset this count; a test that runs several edits sets it back itself.
    int shown = 0;
};

TEST_F(GroupEditTest, TrackNumbersTheTagItemsUpwards)
{
    // The value is the first number and each later tag item gets one more: "05" is read as 5 and
    // written without its zero, and an empty value counts as 0.
    const struct {
        const char* value;
        std::vector<std::string> tracks;  // what each MP3 file holds afterwards
    } cases[] = {
        {"05", {"5", "6", "7"}},
        {"", {"", "1", "2"}},  // numbered from 0, which an ID3 tag keeps as no track
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Both cases run on the same frame, so the rows of the first have to go before the second
        // adds its own.
        List().ClearList();
        std::vector<std::string> mp3s;
        for (const char* name : {"a", "b", "c"})
            mp3s.push_back(MakeTagged(dir, name, "mp3", name));
        MakeWav(dir.File("w.wav"), 200);
        // Nothing selected: every item, and the WAV file in second place is not counted.
        Add(Record(mp3s[0]));
        // Sits between the MP3 files on purpose: if it used up a number, the tracks would be 5, 7
        // and 8 instead of 5, 6 and 7.
        Add(Record(dir.File("w.wav")));
        Add(Record(mp3s[1]));
        Add(Record(mp3s[2]));
        shown = 0;
        prompt.onDialog = [&](CDialog& d) {
            auto& dlg = dynamic_cast<CGroupEditDlg&>(d);
            ++shown;
            EXPECT_EQ(dlg.GetDlgItemText(IDC_GROUP_LABEL), "Track:");
            EXPECT_EQ(dlg.windowTitle().toStdString(), "Group Edit");
            QStringList entries = Entries(dlg);
            // An ASSERT in this handler leaves the handler alone, not the test. The dialog would
            // then get no answer from it, and the checks after the command would report the rest.
            ASSERT_EQ(entries.size(), 20);
            EXPECT_EQ(entries.front(), "01");
            EXPECT_EQ(entries.back(), "20");
            dlg.SetDlgItemText(IDC_GROUP_VALUE, c.value);
            Click(dlg, IDOK);
        };
        frame->OnGroupEditTrack();  // the menu command needs a selected item; the verb selects all
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(prompt.boxes.empty());
        // List rows of the three MP3 files; row 1 is the WAV file.
        const int rows[] = {0, 2, 3};
        for (int i = 0; i < 3; ++i) {
            std::vector<std::string> dump = DumpTags({mp3s[i]});
            ASSERT_EQ(dump.size(), 1u);
            // The files start with track 3, so the empty first track of the second case shows that
            // the old number was really removed.
            EXPECT_EQ(dump[0], "|||" + c.tracks[i] + "|none") << i;
            // The item was read again: the list shows the file's track.
            EXPECT_EQ(List().ItemAt(rows[i]).tag.strTrack, Record(mp3s[i]).tag.strTrack) << i;
        }
        // The WAV item was passed over, so its row has no number either.
        EXPECT_EQ(List().ItemAt(1).tag.strTrack, "");
    }
}

TEST_F(GroupEditTest, DialogOffersChoicesOnceAndChecksDigits)
{
    // Albums of the target items, whatever their type, each once without regard to case.
    const char* albums[] = {"Xyz", "Abc", "", "abc"};
    for (const char* album : albums) {
        MUSIC_STRUCT rec;
        // These items exist in the list alone, with no files behind them. That is enough here,
        // since the choices come from the rows and the dialog is cancelled before anything is
        // written.
        rec.strPath = dir.File(std::string("x") + album + ".mp3");
        rec.nType = TYPE_MP3;
        rec.tag.strAlbum = album;
        Add(rec);
    }
    prompt.onDialog = [&](CDialog& d) {
        auto& dlg = dynamic_cast<CGroupEditDlg&>(d);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_GROUP_LABEL), "Album:");
        // Four albums give two choices: the empty one is left out, "abc" counts as a repeat of
        // "Abc", and the rest is sorted although "Xyz" came first in the list.
        EXPECT_EQ(Entries(dlg), (QStringList{"Abc", "Xyz"}));
        EXPECT_EQ(dlg.GetDlgItemText(IDC_GROUP_VALUE), "");
        Click(dlg, IDCANCEL);
    };
    frame->OnGroupEditAlbum();
    EXPECT_EQ(List().ItemAt(0).tag.strAlbum, "Xyz");  // cancelled: nothing set

    // Year takes digits only; the dialog stays open with the text.
    std::string mp3 = MakeTagged(dir, "y", "mp3", "y");
    List().ClearList();
    Add(Record(mp3), true);
    // Counts the presses of OK that were reached, so a handler that stopped early at its ASSERT
    // cannot go unnoticed.
    int oks = 0;
    prompt.onDialog = [&](CDialog& d) {
        auto& dlg = dynamic_cast<CGroupEditDlg&>(d);
        QStringList entries = Entries(dlg);
        // Both ends are offered: 2040 - 1940 + 1 = 101 years.
        ASSERT_EQ(entries.size(), 101);
        EXPECT_EQ(entries.front(), "1940");
        EXPECT_EQ(entries.back(), "2040");
        dlg.SetDlgItemText(IDC_GROUP_VALUE, "19x5");
        Click(dlg, IDOK);
        ++oks;
        // The refused OK must leave the dialog open, with the typed text in place, so that it can
        // be corrected.
        EXPECT_FALSE(dlg.IsEnded());
        EXPECT_EQ(dlg.GetDlgItemText(IDC_GROUP_VALUE), "19x5");
        dlg.SetDlgItemText(IDC_GROUP_VALUE, "1995");
        Click(dlg, IDOK);
        ++oks;
        EXPECT_TRUE(dlg.IsEnded());
    };
    frame->OnGroupEditYear();
    EXPECT_EQ(oks, 2);
    // One message for two presses of OK: it came from "19x5", and "1995" passed without one.
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].text, "Please enter digits only.");
    EXPECT_EQ(List().ItemAt(0).tag.strYear, "1995");
    // The album and artist are still empty and the track is still the 3 the file was made with, so
    // the edit changed the year alone.
    EXPECT_EQ(DumpTags({mp3}), (std::vector<std::string>{"||1995|3|none"}));

    // A genre is typed freely; all 126 names are offered.
    prompt.onDialog = [&](CDialog& d) {
        auto& dlg = dynamic_cast<CGroupEditDlg&>(d);
        // The value typed below is not among the offered names, so the list is a help and not a
        // limit.
        EXPECT_EQ(dlg.m_cbValue->count(), 126);
        EXPECT_EQ(dlg.m_cbValue->itemText(0).toStdString(), "A capella");
        dlg.SetDlgItemText(IDC_GROUP_VALUE, "Chiptune");
        Click(dlg, IDOK);
    };
    frame->OnGroupEditGenre();
    EXPECT_EQ(List().ItemAt(0).tag.strGenre, "Chiptune");
    // The genre is read back through the program's reader because the dump has no genre column.
    EXPECT_EQ(Record(mp3).tag.strGenre, "Chiptune");
}

TEST_F(GroupEditTest, AsksAboutAllOrSelectedItemsWhenSetTo)
{
    frame->m_pref.AskBeforeGroupEditTag = 1;
    std::string mp3 = MakeTagged(dir, "a", "mp3", "a");
    Add(Record(mp3));
    Add(Record(MakeTagged(dir, "b", "mp3", "b")));
    // Prepares the dialog for both runs; the first must never reach it.
    Answer("Kept");
    // Nothing is selected yet, so the question is about the whole list. Answering No has to stop
    // the command before its dialog opens.
    prompt.answers = {IDNO};
    frame->OnGroupEditAlbum();
    EXPECT_EQ(shown, 0);
    // One selected row narrows the target to the selection, and the question changes with it.
    List().SetSelected(0, true);
    prompt.answers = {IDYES};
    frame->OnGroupEditAlbum();
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(prompt.boxes.size(), 2u);
    EXPECT_EQ(prompt.boxes[0].text, "Do you want to edit the tag of all items in the list?");
    EXPECT_EQ(prompt.boxes[1].text, "Do you want to edit the tag of the selected items?");
    EXPECT_EQ(Record(mp3).tag.strAlbum, "Kept");
    // The second file was in the list but not selected, so it keeps its empty album.
    EXPECT_EQ(List().ItemAt(1).tag.strAlbum, "");
}

TEST_F(GroupEditTest, AFailedWriteLeavesWhatTheFileHolds)
{
    // The container of a WMV file is read but never written.
    std::string wmv = MakeTagged(dir, "v", "wmv", "Video");
    std::string mp3 = MakeTagged(dir, "a", "mp3", "a");
    // The WMV file comes first, so the MP3 file is reached only if the run goes on after a failed
    // write.
    Add(Record(wmv));
    Add(Record(mp3));
    Answer("New Album");
    frame->OnGroupEditAlbum();
    // The row must not show the typed album when the file did not take it; the list follows the
    // file.
    EXPECT_EQ(List().ItemAt(0).tag.strAlbum, "");
    EXPECT_EQ(List().ItemAt(0).tag.strTitle, "Video");
    EXPECT_EQ(List().ItemAt(1).tag.strAlbum, "New Album");
}

TEST_F(GroupEditTest, AFileGoneOrReadOnlyIsReportedOnceAndKeepsItsRow)
{
    // Artist reads each item again after its write.
    const std::string gone = MakeTagged(dir, "gone", "m4a", "Gone");
    const std::string locked = MakeTagged(dir, "locked", "ogg", "Locked");
    // The records are read while both files are still intact. The files are spoiled afterwards, so
    // the trouble is met by the edit and not by the loading.
    Add(Record(gone));
    Add(Record(locked));
    ASSERT_EQ(std::remove(gone.c_str()), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    // Kept to show that a refused write has not changed a single byte.
    const std::string lockedBytes = ReadFileBytes(locked);
    Answer("New Artist");
    frame->OnGroupEditArtist();
    std::vector<std::string> texts;
    for (const auto& box : prompt.boxes)
        texts.push_back(box.text);
    // One message per file, in list order. The second reading that follows an artist edit must not
    // add another one for the same file.
    EXPECT_EQ(texts, (std::vector<std::string>{"Can't open the file. - " + gone, "Can't write the file. Permission denied - " + locked}));
    // The file can no longer be read, but the row keeps what was known of it instead of being
    // blanked by the failed reading.
    EXPECT_EQ(List().ItemAt(0).tag.strTitle, "Gone");
    EXPECT_EQ(List().ItemAt(1).tag.strArtist, "");
    // Compared inside EXPECT_TRUE, so a failure does not print the binary contents of the file.
    EXPECT_TRUE(ReadFileBytes(locked) == lockedBytes);
}

TEST_F(GroupEditTest, FieldsLandInEveryTaggedType)
{
    std::vector<std::string> paths;
    for (const char* ext : {"mp3", "m4a", "wma", "ogg"})
        paths.push_back(MakeTagged(dir, "song", ext, "Song"));
    for (const std::string& p : paths) {
        MUSIC_STRUCT rec = Record(p);
        // A range is a property of the list item and is not stored in the file, so reading the
        // file again would lose it unless it is carried over. The values 100 and 200 are markers
        // for that.
        rec.format.llStartMs = 100;
        rec.format.llConvertMs = 200;
        Add(rec, true);
    }
    // The edits run one after the other on the same files, so each must also preserve what the
    // earlier ones wrote. The accented and Japanese text checks the encoding in all four tag
    // formats.
    const struct {
        UINT id;
        const char* value;
    } edits[] = {
        {ID_GROUP_ALBUM, "Ünïcødé 日本のアルバム"},
        {ID_GROUP_ARTIST, "Ærtist Ωmega"},
        {ID_GROUP_YEAR, "1999"},
        {ID_GROUP_TRACK, "3"},
    };
    for (const auto& e : edits) {
        Answer(e.value);
        // Goes through the command table, so the link from the menu id to its handler is tested as
        // well.
        ASSERT_TRUE(frame->Commands().Execute(e.id)) << e.id;
    }
    EXPECT_TRUE(prompt.boxes.empty());
    std::vector<std::string> dump = DumpTags(paths);
    const std::vector<std::string> expected = {
        "Ünïcødé 日本のアルバム|Ærtist Ωmega|1999|3|none", "Ünïcødé 日本のアルバム|Ærtist Ωmega|1999|4|none",
        "Ünïcødé 日本のアルバム|Ærtist Ωmega|1999|5|none", "Ünïcødé 日本のアルバム|Ærtist Ωmega|1999|6|none"};
    // The tracks run from 3 to 6 across the four file types, in list order, with one count for all
    // of them.
    EXPECT_EQ(dump, expected);
    for (size_t i = 0; i < paths.size(); ++i) {
        // A second outside reader, with its own view of where the album belongs in each container.
        EXPECT_EQ(ProbeAlbum(paths[i]), "Ünïcødé 日本のアルバム") << paths[i];
        EXPECT_EQ(List().ItemAt(static_cast<int>(i)).tag.strArtist, "Ærtist Ωmega");
        // The title was not edited and must have survived four rewrites of the tag.
        EXPECT_EQ(Record(paths[i]).tag.strTitle, "Song") << paths[i];
        // Read again after the artist and the track, each item keeps its range.
        EXPECT_EQ(List().ItemAt(static_cast<int>(i)).format.llStartMs, 100) << paths[i];
        EXPECT_EQ(List().ItemAt(static_cast<int>(i)).format.llConvertMs, 200) << paths[i];
    }
}

TEST_F(GroupEditTest, CoverPictureLandsInEachFile)
{
    std::vector<std::string> paths;
    for (const char* ext : {"mp3", "m4a", "wma", "ogg"})
        paths.push_back(MakeTagged(dir, "song", ext, "Song"));
    for (const std::string& p : paths)
        Add(Record(p), true);
    const std::string png = MakePng(dir, "cover.png");
    // Queued before the command, because the command asks for the file while it runs and takes its
    // answer from here.
    prompt.fileAnswers.push_back({png});
    ASSERT_TRUE(frame->Commands().Execute(ID_COVER_IMAGE));
    EXPECT_TRUE(prompt.boxes.empty());
    ASSERT_EQ(prompt.fileRequests.size(), 1u);
    EXPECT_EQ(prompt.fileRequests[0].strFilter,
              "Pic Files|*.bmp;*.jpg;*.jpeg;*.gif;*.png;*.tif;*.mng;*.ico;*.pcx;*.tga;*.wmf;*.wbmp;*.jbg;*.j2k||");
    // Looks only at the last column. "same" means that the first picture found in the file equals
    // the PNG byte for byte, so it was neither converted nor cut.
    for (const std::string& line : DumpTags(paths, png))
        EXPECT_EQ(line.substr(line.rfind('|')), "|same") << line;
    for (int row = 0; row < static_cast<int>(paths.size()); ++row) {
        const MUSIC_TAG& tag = List().ItemAt(row).tag;
        EXPECT_TRUE(tag.bHasPic);
        // After the edit the row refers to the chosen picture file itself, with the size of that
        // whole file.
        EXPECT_EQ(tag.strPicFile, png);
        EXPECT_EQ(tag.nPicSize, static_cast<int>(ReadFileBytes(png).size()));
        // Reading the file again finds the picture in it.
        MUSIC_STRUCT again = Record(paths[row]);
        EXPECT_TRUE(again.tag.bHasPic) << paths[row];
        // After a new reading the picture is described as a slice of a file: a name, an offset and
        // a size. Cutting out that slice must give back the PNG.
        EXPECT_EQ(ReadFileBytes(again.tag.strPicFile).substr(again.tag.nPicOffset, again.tag.nPicSize),
                  ReadFileBytes(png))
            << paths[row];
    }
}

TEST_F(GroupEditTest, APictureThatCannotBeUsedIsWrittenNowhere)
{
    std::vector<std::string> paths;
    for (const char* ext : {"mp3", "m4a", "wma"})
        paths.push_back(MakeTagged(dir, "song", ext, "Song"));
    for (const std::string& p : paths)
        Add(Record(p));
    WriteFileBytes(dir.File("words.png"), "These are words, not a picture.");
    // Past what the tags hold; a picture reader stops at the picture's end.
    const std::string png = ReadFileBytes(MakePng(dir, "small.png"));
    // A valid PNG followed by 17 MiB of zeros. It still opens as a picture, so it gets past the
    // check that refuses words.png and is stopped by its size.
    WriteFileBytes(dir.File("huge.png"), png + std::string(17u << 20, '\0'));
    auto tooLarge = [&](const std::string& name) {
        return "The picture file \"" + dir.File(name) + "\" is too large to be put into a tag; nothing was written.";
    };
    const struct {
        std::string picture;
        std::string message;
    } cases[] = {
        {dir.File("gone.png"), "Cannot open the picture file \"" + dir.File("gone.png") + "\"."},
        {dir.File("words.png"),
         "The file \"" + dir.File("words.png") + "\" is not a picture this program can show; it is not used."},
        {dir.File("huge.png"), tooLarge("huge.png")},
    };
    // Taken once for all the cases, since none of them may change a file.
    std::vector<std::string> before;
    for (const std::string& p : paths)
        before.push_back(ReadFileBytes(p));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        // Messages from the previous case would otherwise be counted in this one.
        prompt.boxes.clear();
        prompt.fileAnswers.push_back({c.picture});
        frame->OnCoverImage();
        // One message for three items: the picture is refused as a whole, not again for each file.
        ASSERT_EQ(prompt.boxes.size(), 1u);
        EXPECT_EQ(prompt.boxes[0].text, c.message);
        for (size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(ReadFileBytes(paths[i]), before[i]) << paths[i];
            // The rows must not claim a picture either, or the list would differ from the files.
            EXPECT_FALSE(List().ItemAt(static_cast<int>(i)).tag.bHasPic);
        }
    }
}

// A picture that goes away during the run stops it there: the items before keep it.
class CVanishingPicture : public CScriptedPrompt {
public:
    std::string picture;
    // The message is used as a moment in the middle of the run at which the file can be deleted.
    // The base class still records and answers the message, so the texts can be checked later.
    int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT type) override
    {
        std::remove(picture.c_str());
        return CScriptedPrompt::MessageBox(owner, text, caption, type);
    }
};

TEST(GroupEditRun, APictureGoneDuringTheRunStopsIt)
{
    CTempDir dir;
    CFrameFixture fixture;
    CVanishingPicture prompt;
    CQtUiScope ui;
    CMainFrame& frame = fixture.Create();
    fixture.Pump();
    // An AIFF file keeps no tags: its writer says so, and the picture goes meanwhile.
    const std::string aiff = dir.File("a.aiff");
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i sine=d=0.3 " + ShellQuote(aiff)), 0);
    const std::string mp3 = MakeTagged(dir, "b", "mp3", "b");
    // The AIFF item has to come first: its message deletes the picture, and the MP3 item after it
    // then finds the picture missing.
    frame.GetListCtrl().AppendItem(Record(aiff));
    frame.GetListCtrl().AppendItem(Record(mp3));
    // The name is stored in the prompt before the run, because the first message box deletes
    // whatever is named there.
    prompt.picture = MakePng(dir, "cover.png");
    prompt.fileAnswers.push_back({prompt.picture});
    const std::string before = ReadFileBytes(mp3);
    frame.OnCoverImage();
    // The first box comes from the AIFF item and the second from the missing picture.
    ASSERT_EQ(prompt.boxes.size(), 2u);
    // rfind with position 0 tests for a beginning, so whatever follows the sentence in the message
    // is left open.
    EXPECT_EQ(prompt.boxes[0].text.rfind("Tags can't be written into this type of file.", 0), 0u);
    EXPECT_EQ(prompt.boxes[1].text, "Cannot open the picture file \"" + prompt.picture + "\".");
    // The AIFF item keeps the picture in the list; the MP3 file and item are untouched.
    EXPECT_TRUE(frame.GetListCtrl().ItemAt(0).tag.bHasPic);
    // The run stopped before this item was changed, in the list as well as in the file.
    EXPECT_FALSE(frame.GetListCtrl().ItemAt(1).tag.bHasPic);
    EXPECT_EQ(ReadFileBytes(mp3), before);
}

TEST_F(GroupEditTest, EnabledWithATagItemAndNoPlayback)
{
    const UINT commands[] = {ID_GROUP_ALBUM, ID_GROUP_ARTIST, ID_GROUP_GENRE,
                             ID_GROUP_TRACK, ID_GROUP_YEAR,   ID_COVER_IMAGE};
    // The menu is built anew for each question, so it reflects the state of that moment. The
    // pointer deletes the menu; the action belongs to it and is not used after that.
    auto contextCoverEnabled = [&] {
        std::unique_ptr<QMenu> menu(frame->BuildListContextMenu());
        QAction* a = FindMenuAction(menu.get(), ID_POP_COVER);
        return a && a->isEnabled();
    };
    EXPECT_TRUE(contextCoverEnabled());  // always, even on an empty list
    MakeWav(dir.File("w.wav"), 200);
    // A WAV item alone, even selected, gives these commands nothing to work on.
    Add(Record(dir.File("w.wav")), true);
    for (UINT id : commands)
        EXPECT_FALSE(MenuItemEnabled(*frame, id)) << id;
    // The WAV item is still selected as well: one item that keeps tags among the selected ones is
    // enough.
    Add(Record(MakeTagged(dir, "a", "mp3", "a")), true);
    for (UINT id : commands)
        EXPECT_TRUE(MenuItemEnabled(*frame, id)) << id;
    // Sets the flag directly, so no sound has to be played to test the rule.
    frame->m_bPlaying = true;
    for (UINT id : commands)
        EXPECT_FALSE(MenuItemEnabled(*frame, id)) << id;
    EXPECT_TRUE(contextCoverEnabled());
    // Set back so that the frame is not destroyed in a state of playing that never began.
    frame->m_bPlaying = false;
}

TEST(GroupEditVerb, TrackAndCoverImageRunOnTheCommandLineFiles)
{
    CTempDir dir;
    const std::string a = MakeTagged(dir, "a", "mp3", "a");
    const std::string b = MakeTagged(dir, "b", "m4a", "b");
    const std::string png = MakePng(dir, "cover.png");
    int dialogs = 0;
    // Each call sets up a data folder and an application of its own, like a separate start of the
    // program. The two audio files are shared, so the second verb works on what the first one left
    // in them.
    auto run = [&](const std::string& verb) {
        CFrameFixture scope;
        // The question is never asked while a verb runs.
        WritePrivateProfileString("Preference", "AskBeforeGroupEditTag", "1", scope.IniPath());
        CScriptedPrompt prompt;
        CQtUiScope ui;
        prompt.fileAnswers.push_back({png});
        prompt.onDialog = [&](CDialog& d) {
            auto* dlg = dynamic_cast<CGroupEditDlg*>(&d);
            // The verb run shows more than one kind of dialog, so the cast goes to a pointer here
            // and anything other than the group edit is treated as the reading of the files.
            if (!dlg) {
                WaitForListRun(d);  // the files are read first
                return;
            }
            ++dialogs;
            dlg->SetDlgItemText(IDC_GROUP_VALUE, "7");
            Click(*dlg, IDOK);
        };
        CTunemillConverterApp app;
        ASSERT_TRUE(app.InitInstance(verb + "|" + a + "|" + b + "|"));
        EXPECT_EQ(app.Run(), 0);
        // The text after << is evaluated only when the check fails, so boxes[0] is not touched
        // while the list is empty.
        EXPECT_TRUE(prompt.boxes.empty()) << prompt.boxes[0].text;
    };
    run("track");
    // One dialog serves both files; it does not come up again for the second.
    EXPECT_EQ(dialogs, 1);
    // The count runs across file types: 7 for the MP3 file and 8 for the M4A file.
    EXPECT_EQ(DumpTags({a, b}, png), (std::vector<std::string>{"|||7|none", "|||8|none"}));
    run("coverimage");
    // The covers are now in both files and the tracks of the first run are still there.
    EXPECT_EQ(DumpTags({a, b}, png), (std::vector<std::string>{"|||7|same", "|||8|same"}));
}

// A tag verb whose write was refused (a file without a write bit) ends with 1, as a
// conversion verb that did not make a file does; the other file is written.
TEST(TagVerbs, ARefusedWriteEndsTheVerbWithOne)
{
    // Each expected line has the one edited field changed and the original track 3 kept: the 7
    // stands in the album column for the first verb and in the artist column for the second.
    const struct {
        std::string verb;
        std::string written;  // the other file's tags after the run
    } cases[] = {{"album", "7|||3|none"}, {"edittag", "|7||3|none"}, {"coverimage", "|||3|same"}};
    for (const auto& [verb, written] : cases) {
        SCOPED_TRACE(verb);
        CTempDir dir;
        const std::string open = MakeTagged(dir, "open", "mp3", "open");
        const std::string locked = MakeTagged(dir, "locked", "ogg", "locked");
        // The write bit is taken away before the program starts, so the file can still be read
        // into the list and the refusal comes from the write.
        ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
        const std::string lockedBytes = ReadFileBytes(locked);
        const std::string png = MakePng(dir, "cover.png");
        CFrameFixture scope;
        CScriptedPrompt prompt;
        CQtUiScope ui;
        // Used by the cover verb alone; the other two verbs do not ask for a file.
        prompt.fileAnswers.push_back({png});
        prompt.onDialog = [&](CDialog& d) {
            // One handler serves all three verbs, so it finds out which dialog it was given. The
            // tag dialog has its own OK button, IDC_TAG_OK.
            if (auto* group = dynamic_cast<CGroupEditDlg*>(&d)) {
                group->SetDlgItemText(IDC_GROUP_VALUE, "7");
                Click(*group, IDOK);
            } else if (auto* tag = dynamic_cast<CTagEditDlg*>(&d)) {
                tag->SetDlgItemText(IDC_TAG_ARTIST, "7");
                Click(*tag, IDC_TAG_OK);
            } else {
                WaitForListRun(d);  // the files are read first
            }
        };
        CTunemillConverterApp app;
        ASSERT_TRUE(app.InitInstance(verb + "|" + open + "|" + locked + "|"));
        // The exit code reports the refused file although the other one was written, so a script
        // that calls the verb can notice it.
        EXPECT_EQ(app.Run(), 1);
        ASSERT_EQ(prompt.boxes.size(), 1u);
        EXPECT_EQ(prompt.boxes[0].text, "Can't write the file. Permission denied - " + locked);
        EXPECT_TRUE(ReadFileBytes(locked) == lockedBytes);
        // The file that could be written has its new value, so one refusal does not undo or
        // prevent the other write.
        EXPECT_EQ(DumpTags({open}, png), std::vector<std::string>{written});
    }
}

}  // namespace
