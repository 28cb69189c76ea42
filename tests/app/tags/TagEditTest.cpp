// The tag editor: its run over the selected items, what it writes into real files, its
// checks of the fields, the genre choice and the picture column.
#include "app/list/FileListCtrl.h"
#include "app/Language.h"
#include "app/frame/MainFrame.h"
#include "app/tags/TagEditDlg.h"
#include "app/frame/TunemillConverterApp.h"
#include "audio/MusicFactory.h"
#include "tests/app/AppTestSupport.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Runs the tag editor on real audio files through the frame and the command line, and then on its
// own with tags that exist only in memory. In the frame tests a script given to OnEachDialog plays
// the user, and the results are read back from disk with ReadRecord and compared with the list.
// The tests of the dialog alone use RunDialog, which shows one dialog and leaves the outcome in
// its m_tag and m_nResult. A script must close every dialog it gets, or the modal call that opened
// it would not return.
MUSIC_STRUCT ReadRecord(const std::string& path, int type)
{
    MUSIC_STRUCT rec;
    rec.strPath = path;
    rec.nType = type;
    EXPECT_TRUE(CMusicFactory().GetMusicInfo(rec)) << path;
    return rec;
}

// The track as ffprobe reads it from the file.
std::string ProbeTrack(const std::string& path)
{
    // Both places are asked because ffprobe reports the tags of an mp3 on the format and those of
    // an ogg on its stream. The nw and nk options leave the bare value, so a file without a track
    // gives an empty string once the line ends are trimmed.
    std::string out;
    RunCommand("ffprobe -v error -show_entries format_tags=track:stream_tags=track -of default=nw=1:nk=1 " +
                   ShellQuote(path),
               &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// click() runs the button's handler before it returns, so a caller can look at the dialog's new
// state on the next line.
void Click(CDialog& dlg, int id) { static_cast<QPushButton*>(dlg.GetDlgItem(id))->click(); }

// A copy of what the dialog displayed as it opened. The texts must be copied out because the
// script changes the fields right afterwards. Here title is the text of the title field and
// caption that of the window; index counts from 1.
struct SHOWN {
    std::string path, ok, caption, title;
    int index, count;
};

class TagEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = &fixture.Create();
        fixture.Pump();
    }
    CFileListCtrl& List() { return frame->GetListCtrl(); }
    // Items are selected unless told otherwise, since the editor works on the selection.
    void Add(const MUSIC_STRUCT& rec, bool selected = true)
    {
        List().AppendItem(rec);
        List().SetSelected(List().GetItemCount() - 1, selected);
    }
    // Every showing is recorded, then act decides what the user does.
    void OnEachDialog(std::function<void(CTagEditDlg&, int)> act)
    {
        // The snapshot is taken before act, so it holds what the editor loaded and not what the
        // script types. act receives the number of showings so far, from 1; clearing shown starts
        // that count again.
        prompt.onDialog = [this, act](CDialog& d) {
            auto& dlg = static_cast<CTagEditDlg&>(d);
            shown.push_back({dlg.GetDlgItemText(IDC_TAG_PATH), dlg.GetDlgItemText(IDC_TAG_OK),
                             dlg.windowTitle().toStdString(), dlg.GetDlgItemText(IDC_TAG_TITLE), dlg.m_nIndex,
                             dlg.m_nCount});
            act(dlg, static_cast<int>(shown.size()));
        };
    }

    CTempDir dir;
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CMainFrame* frame = nullptr;
    std::vector<SHOWN> shown;
};

TEST_F(TagEditTest, SavesEachFileAndReadsItBack)
{
    std::string mp3 = MakeTagged(dir, "a", "mp3", "Old A");
    std::string ogg = MakeTagged(dir, "b", "ogg", "Old B");
    MakeWav(dir.File("c.wav"), 200);
    Add(ReadRecord(mp3, TYPE_MP3));
    Add(ReadRecord(dir.File("c.wav"), TYPE_WAV));  // selected but keeps no tag: never shown
    Add(ReadRecord(ogg, TYPE_OGG));

    OnEachDialog([](CTagEditDlg& dlg, int n) {
        dlg.SetDlgItemText(IDC_TAG_TITLE, n == 1 ? "New A" : "New B");
        dlg.SetDlgItemText(IDC_TAG_ARTIST, "Band");
        dlg.SetDlgItemText(IDC_TAG_ALBUM, "Record");
        dlg.SetDlgItemText(IDC_TAG_TRACK, "7");
        dlg.SetDlgItemText(IDC_TAG_YEAR, "1999");
        // Typed into the edit part of the box instead of picked from the list, as a user could do.
        static_cast<QComboBox*>(dlg.GetDlgItem(IDC_TAG_GENRE))->setEditText("Jazz");
        Click(dlg, IDC_TAG_OK);
    });
    // The whole run, with both dialogs, happens inside this call.
    ASSERT_TRUE(frame->Commands().Execute(ID_EDIT_TAG));

    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].path, mp3);
    EXPECT_EQ(shown[0].title, "Old A");
    // The button says Next while another file follows and OK on the last one.
    EXPECT_EQ(shown[0].ok, "&Next");
    EXPECT_EQ(shown[0].caption, "Edit Tag");
    EXPECT_EQ(shown[1].path, ogg);
    EXPECT_EQ(shown[1].ok, "&OK");
    // Position and count leave the wav file out: the ogg file is row 2 of three in the list, yet
    // number 2 of 2 in the run.
    EXPECT_EQ(shown[1].index, 2);
    EXPECT_EQ(shown[1].count, 2);

    const struct {
        std::string path;
        int type, row;
        const char* title;
    } files[] = {{mp3, TYPE_MP3, 0, "New A"}, {ogg, TYPE_OGG, 2, "New B"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        // Read again from disk, so the checks below do not depend on what the list was told.
        MUSIC_STRUCT rec = ReadRecord(f.path, f.type);
        EXPECT_EQ(rec.tag.strTitle, f.title);
        EXPECT_EQ(rec.tag.strArtist, "Band");
        EXPECT_EQ(rec.tag.strAlbum, "Record");
        // The editor stores what was typed; reading pads it for the display name.
        EXPECT_EQ(ProbeTrack(f.path), "7");
        EXPECT_EQ(rec.tag.strTrack, "07");
        EXPECT_EQ(rec.tag.strYear, "1999");
        EXPECT_EQ(rec.tag.strGenre, "Jazz");
        // The list item is what the file holds now.
        EXPECT_EQ(List().ItemAt(f.row).tag.strTitle, f.title);
        // The display name is rebuilt after saving and equals the one a fresh read of the file
        // gives.
        EXPECT_EQ(List().ItemAt(f.row).strName, rec.strName);
    }
}

TEST_F(TagEditTest, SkipLeavesTheFileAndAbortStopsTheRun)
{
    std::vector<std::string> paths;
    for (const char* name : {"a", "b", "c", "d"}) {
        paths.push_back(MakeTagged(dir, name, "mp3", std::string("Old ") + name));
        Add(ReadRecord(paths.back(), TYPE_MP3));
    }
    // Save the first, skip the second (with the hidden Cancel and with Escape), abort on the third.
    OnEachDialog([](CTagEditDlg& dlg, int n) {
        // Typed at every showing, also where the file is then skipped, so an old title on disk
        // proves that the edit was dropped.
        dlg.SetDlgItemText(IDC_TAG_TITLE, "Changed");
        if (n == 1)
            Click(dlg, IDC_TAG_OK);
        else if (n == 2)
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            Click(dlg, IDC_TAG_ABORT);
    });
    ASSERT_TRUE(frame->Commands().Execute(ID_EDIT_TAG));
    ASSERT_EQ(shown.size(), 3u);  // the fourth is never shown
    // Abort ends the run without undoing it: the first file keeps its new title, the third loses
    // its edit and the fourth is not reached.
    const char* expected[] = {"Changed", "Old b", "Old c", "Old d"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ReadRecord(paths[i], TYPE_MP3).tag.strTitle, expected[i]) << i;
        EXPECT_EQ(List().ItemAt(i).tag.strTitle, expected[i]) << i;
    }

    // Empties the record so that the size below counts this second run alone.
    shown.clear();
    OnEachDialog([](CTagEditDlg& dlg, int) {
        dlg.SetDlgItemText(IDC_TAG_TITLE, "Skipped");
        Click(dlg, IDC_TAG_CANCEL);
    });
    frame->OnEditTag();
    // Four showings for four files, because Cancel goes on to the next file where Abort would
    // stop. The rows are still selected from the first run.
    EXPECT_EQ(shown.size(), 4u);
    EXPECT_EQ(ReadRecord(paths[1], TYPE_MP3).tag.strTitle, "Old b");
}

// A new tag leaves the audio as it was: the item keeps the range set for it. A file whose
// length is no longer what the item says is taken whole, as when it was added.
TEST_F(TagEditTest, AnItemKeepsItsRangeWhileItsFileKeepsItsLength)
{
    std::string mp3 = MakeTagged(dir, "a", "mp3", "A");
    std::string ogg = MakeTagged(dir, "b", "ogg", "B");
    // The last case makes the item claim 1000 ms more than the file has, as if the file had been
    // replaced by a shorter one since it was listed.
    const struct {
        std::string path;
        int type;
        std::int64_t listedExtraMs;  // what the item's length differs from the file's
        bool kept;
    } cases[] = {
        {mp3, TYPE_MP3, 0, true},
        {ogg, TYPE_OGG, 0, true},
        {mp3, TYPE_MP3, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.listedExtraMs));
        // Keeps the item of each case at row 0 and the earlier ones out of the run.
        List().ClearList();
        MUSIC_STRUCT rec = ReadRecord(c.path, c.type);
        const std::int64_t fileMs = rec.format.llLengthMs;
        // The range set below ends at 100 + 200 = 300 ms. A longer file keeps it inside the audio
        // and makes it differ from the whole length, so a kept range and a reset one cannot look
        // alike.
        ASSERT_GT(fileMs, 300);
        rec.format.llLengthMs += c.listedExtraMs;
        rec.format.llStartMs = 100;
        rec.format.llConvertMs = 200;
        Add(rec);
        OnEachDialog([](CTagEditDlg& dlg, int) {
            dlg.SetDlgItemText(IDC_TAG_TITLE, "Changed");
            Click(dlg, IDC_TAG_OK);
        });
        ASSERT_TRUE(frame->Commands().Execute(ID_EDIT_TAG));
        const MUSIC_FORMAT& f = List().ItemAt(0).format;
        EXPECT_EQ(List().ItemAt(0).tag.strTitle, "Changed");
        // The listed length ends up as the file's in each case, also where it was wrong before.
        EXPECT_EQ(f.llLengthMs, fileMs);
        EXPECT_EQ(f.llStartMs, c.kept ? 100 : 0);
        // A reset range starts at 0 and converts the full length of the file.
        EXPECT_EQ(f.llConvertMs, c.kept ? 200 : fileMs);
    }
}

TEST_F(TagEditTest, OnlyTagTypesAreEdited)
{
    const struct {
        int type;
        bool tag;
    } types[] = {{TYPE_WAV, false}, {TYPE_CDA, false}, {TYPE_APE, false}, {TYPE_FLAC, false}, {TYPE_MP3, true},
                 {TYPE_WMA, true},   {TYPE_OGG, true},  {TYPE_M4A, true},  {TYPE_MP4, true},   {TYPE_MPA, true}};
    for (const auto& t : types)
        EXPECT_EQ(CMainFrame::IsTagType(t.type), t.tag) << t.type;

    MakeWav(dir.File("a.wav"), 200);
    Add(ReadRecord(dir.File("a.wav"), TYPE_WAV));
    // The menu state is read after a pump, while HasSelectedTagItem answers from the current
    // selection at once, as the checks without a pump further down show.
    fixture.Pump();
    EXPECT_FALSE(frame->HasSelectedTagItem());
    EXPECT_FALSE(MenuItemEnabled(*frame, ID_EDIT_TAG));
    OnEachDialog([](CTagEditDlg& dlg, int) { Click(dlg, IDC_TAG_OK); });
    // Calls the handler directly, past the disabled menu item, to show that it finds nothing to
    // edit by itself.
    frame->OnEditTag();
    EXPECT_TRUE(shown.empty());

    // A file of a tag type is now in the list, but the wav file is still the only selected item,
    // so the answer must not change yet.
    Add(ReadRecord(MakeTagged(dir, "b", "mp3", "B"), TYPE_MP3), false);
    EXPECT_FALSE(frame->HasSelectedTagItem());  // not selected
    List().SetSelected(1, true);
    fixture.Pump();
    EXPECT_TRUE(frame->HasSelectedTagItem());
    EXPECT_TRUE(MenuItemEnabled(*frame, ID_EDIT_TAG));
}

TEST(TagEditVerb, EditsTheFilesOfTheCommandLine)
{
    CTempDir dir;
    std::string a = MakeTagged(dir, "a", "mp3", "Old A");
    std::string b = MakeTagged(dir, "b", "ogg", "Old B");
    CFrameFixture scope;
    CScriptedPrompt prompt;
    std::vector<std::string> paths;
    // Two kinds of dialog arrive here: first the one that reads the files into the list, then an
    // editor for each file. The dynamic_cast tells them apart, since an unchecked cast would treat
    // the first as an editor.
    prompt.onDialog = [&](CDialog& d) {
        auto* dlg = dynamic_cast<CTagEditDlg*>(&d);
        if (!dlg) {
            WaitForListRun(d);  // the files are read first
            return;
        }
        // Recorded in the order shown, which must be the order on the command line.
        paths.push_back(dlg->m_strPath);
        dlg->SetDlgItemText(IDC_TAG_ARTIST, "From the verb");
        Click(*dlg, IDC_TAG_OK);
    };
    {
        CTunemillConverterApp app;
        // The verb comes first and a bar ends each part, the last path included.
        ASSERT_TRUE(app.InitInstance("edittag|" + a + "|" + b + "|"));
        EXPECT_EQ(app.Run(), 0);
    }
    // The app has been destroyed by the end of the block above, so the files are checked after its
    // whole life.
    EXPECT_EQ(paths, (std::vector<std::string>{a, b}));
    EXPECT_EQ(ReadRecord(a, TYPE_MP3).tag.strArtist, "From the verb");
    EXPECT_EQ(ReadRecord(b, TYPE_OGG).tag.strArtist, "From the verb");
}

// The English texts and scripted answers for a dialog shown on its own.
struct CDialogScope {
    // The members are built before this body runs, which is why the language folder is already set
    // when the files are loaded. The English texts matter because the tests compare messages word
    // for word.
    CDialogScope()
    {
        LoadLanguageFiles();
        SelectLanguageById(1033);
    }
    CFrameFixture fixture;  // sets the language folder first
    CScriptedPrompt prompt;
    CQtUiScope ui;
};

// Runs the dialog alone on a tag; act types into it and presses buttons.
void RunDialog(CScriptedPrompt& prompt, CTagEditDlg& dlg, std::function<void(CTagEditDlg&)> act)
{
    // The lambda holds references to act and dlg, which is enough while DoModal runs below. They
    // are not valid after the return, so each showing needs its own RunDialog call.
    prompt.onDialog = [&](CDialog&) { act(dlg); };
    // One of one: the dialog stands for a run with a single file.
    dlg.m_nIndex = dlg.m_nCount = 1;
    // Cleared because a dialog may be shown several times. Afterwards 1 means saved and -1 means
    // aborted, so an old result cannot pass for a new one.
    dlg.m_nResult = 0;
    dlg.DoModal();
}

TEST(TagEditDlg, ChecksTrackAndYearBeforeSaving)
{
    CDialogScope scope;
    CScriptedPrompt& prompt = scope.prompt;
    // The track and year are first checked for digits and then for length, with empty fields
    // allowed. At most 2 characters pass for the track and 4 for the year.
    const struct {
        const char* track;
        const char* year;
        const char* message;  // empty: accepted
    } cases[] = {
        {"", "", ""},
        {"12", "2001", ""},
        {"7a", "2001", "The track must be a number."},
        {"1", "19x", "The year must be a number."},
        {"123", "2001", "Please enter no more than 2 characters."},
        {"1", "20011", "Please enter no more than 4 characters."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.track) + "/" + c.year);
        prompt.boxes.clear();
        CTagEditDlg dlg;
        dlg.m_tag.strTitle = "Song";
        // Set through the tag, since typing would stop at two characters and "123" could not get
        // into the field.
        dlg.m_tag.strTrack = c.track;  // a too long text from a file is shown whole
        bool stayedOpen = false;
        RunDialog(prompt, dlg, [&](CTagEditDlg& d) {
            EXPECT_EQ(d.GetDlgItemText(IDC_TAG_TRACK), c.track);
            d.SetDlgItemText(IDC_TAG_YEAR, c.year);
            Click(d, IDC_TAG_OK);
            // A refused OK leaves the dialog open, and the click has already been handled here, so
            // the state is final.
            stayedOpen = !d.IsEnded();
            if (stayedOpen) {
                EXPECT_EQ(d.GetDlgItemText(IDC_TAG_YEAR), c.year);  // the input is kept
                // Closes the dialog after a refusal; otherwise DoModal would keep waiting.
                Click(d, IDC_TAG_ABORT);
            }
        });
        // Looks at the first character, which is the terminating zero for an accepted case.
        if (*c.message) {
            EXPECT_TRUE(stayedOpen);
            ASSERT_EQ(prompt.boxes.size(), 1u);
            EXPECT_EQ(prompt.boxes[0].text, c.message);
            EXPECT_EQ(dlg.m_nResult, -1);
            EXPECT_EQ(dlg.m_tag.strTrack, c.track);  // nothing stored
        } else {
            EXPECT_TRUE(prompt.boxes.empty());
            EXPECT_EQ(dlg.m_nResult, 1);
            EXPECT_EQ(dlg.m_tag.strTrack, c.track);
            EXPECT_EQ(dlg.m_tag.strYear, c.year);
            EXPECT_EQ(dlg.m_tag.strTitle, "Song");
        }
    }
    // Typing stops at the limits; a long text can still be shortened.
    CTagEditDlg dlg;
    // Six characters, two over the limit, as a file might hold.
    dlg.m_tag.strYear = "199999";
    RunDialog(prompt, dlg, [&](CTagEditDlg& d) {
        QTest::keyClicks(d.GetDlgItem(IDC_TAG_TRACK), "123");
        EXPECT_EQ(d.GetDlgItemText(IDC_TAG_TRACK), "12");
        QWidget* year = d.GetDlgItem(IDC_TAG_YEAR);
        year->setFocus();
        // End drops any selection and puts the cursor behind the text, so each Backspace takes one
        // character: 199999 becomes 1999.
        QTest::keyClick(year, Qt::Key_End);
        QTest::keyClick(year, Qt::Key_Backspace);
        QTest::keyClick(year, Qt::Key_Backspace);
        EXPECT_EQ(d.GetDlgItemText(IDC_TAG_YEAR), "1999");
        // The field is full again at four characters, so the 7 is refused.
        QTest::keyClicks(year, "7");
        EXPECT_EQ(d.GetDlgItemText(IDC_TAG_YEAR), "1999");
        Click(d, IDC_TAG_OK);
    });
    EXPECT_EQ(dlg.m_nResult, 1);
    EXPECT_EQ(dlg.m_tag.strTrack, "12");
    EXPECT_EQ(dlg.m_tag.strYear, "1999");

    // Empty text counts as digits, which is what lets a track or year be left blank. A sign or a
    // space does not.
    EXPECT_TRUE(IsDigits(""));
    EXPECT_FALSE(IsDigits("-1"));
    EXPECT_FALSE(IsDigits(" 1"));
}

// Texts longer than their fields show their start: at every showing of a run, and when
// Tab or Shift+Tab brings the focus to a field, which selects it whole.
TEST(TagEditDlg, LongTextsShowTheirStart)
{
    CDialogScope scope;
    CScriptedPrompt& prompt = scope.prompt;
    // Long enough to overflow the fields, so it matters which end of the text is visible.
    const std::string tail = " Followed by a Subtitle That Is Surprisingly Long and Goes On and On";
    const int ids[] = {IDC_TAG_TITLE, IDC_TAG_ARTIST, IDC_TAG_ALBUM, IDC_TAG_TRACK, IDC_TAG_YEAR};
    CTagEditDlg dlg;  // one dialog for every showing, as in a run
    // The second round reuses the dialog after the cursor and the focus have been moved, so it
    // would reveal a position left over from the first.
    for (const std::string first : {"First Title", "Second Title"}) {
        SCOPED_TRACE(first);
        dlg.m_tag.strTitle = first + tail;
        dlg.m_tag.strArtist = "Artist" + tail;
        dlg.m_tag.strAlbum = "Album" + tail;
        dlg.m_tag.strTrack = "1234";  // too long for its field, still shown whole
        dlg.m_tag.strYear = "19999";
        // The start of a genre name, completed to the full list entry when the dialog opens.
        dlg.m_tag.strGenre = "Instrumental R";
        RunDialog(prompt, dlg, [&](CTagEditDlg& d) {
            // Qt reports a focus widget only for the active window, so the focus checks below have
            // to wait for activation.
            d.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
            auto edit = [&](int id) { return static_cast<QLineEdit*>(d.GetDlgItem(id)); };
            for (int id : ids)
                EXPECT_EQ(edit(id)->cursorPosition(), 0) << id;
            auto* genre = static_cast<QComboBox*>(d.GetDlgItem(IDC_TAG_GENRE))->lineEdit();
            EXPECT_EQ(genre->text().toStdString(), "Instrumental Rock");
            EXPECT_EQ(genre->cursorPosition(), 0);

            // The first field has the focus, its text selected from the start.
            auto focusShowsStart = [&](int id) {
                QLineEdit* e = edit(id);
                EXPECT_EQ(QApplication::focusWidget(), e) << id;
                EXPECT_EQ(e->selectedText(), e->text()) << id;
                // QLineEdit's own selectAll leaves the cursor at the end and scrolls there.
                // Everything selected with the cursor at 0 means that the selection runs
                // backwards, which keeps the start in view.
                EXPECT_EQ(e->cursorPosition(), 0) << id;
            };
            focusShowsStart(IDC_TAG_TITLE);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            focusShowsStart(IDC_TAG_ARTIST);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            focusShowsStart(IDC_TAG_ALBUM);
            // Going back must behave like going forward, since it is another way of giving a field
            // the focus.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            focusShowsStart(IDC_TAG_ARTIST);
            // Typing still replaces the selection.
            QTest::keyClicks(QApplication::focusWidget(), "New");
            EXPECT_EQ(d.GetDlgItemText(IDC_TAG_ARTIST), "New");
            Click(d, IDC_TAG_ABORT);
        });
    }
}

TEST(TagEditDlg, GenreListAndPrefixChoice)
{
    CDialogScope scope;
    CScriptedPrompt& prompt = scope.prompt;
    EXPECT_STREQ(TagGenreName(0), "Blues");
    EXPECT_STREQ(TagGenreName(79), "Hard Rock");
    EXPECT_STREQ(TagGenreName(125), "Dance Hall");
    // A number past the last name gives an empty text, not a null pointer.
    EXPECT_STREQ(TagGenreName(126), "");

    // The stored text is matched as a prefix without regard to case: "jazz+" finds "Jazz+Funk". A
    // text that matches no entry shows as empty, and OK then stores it as empty.
    const struct {
        const char* stored;
        const char* shown;
        const char* saved;  // after OK with nothing typed
    } cases[] = {
        {"Hard", "Hard Rock", "Hard Rock"},
        {"jazz+", "Jazz+Funk", "Jazz+Funk"},
        {"A capella", "A capella", "A capella"},  // the first entry is searched last
        {"Nothing Like It", "", ""},
        {"", "", ""},
    };
    CTagEditDlg dlg;  // one dialog for every showing, as in a run
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The dialog still holds the genre of the case before, so "Nothing Like It" after "A
        // capella" also proves that the old choice is cleared.
        dlg.m_tag.strGenre = c.stored;
        RunDialog(prompt, dlg, [&](CTagEditDlg& d) {
            auto* combo = static_cast<QComboBox*>(d.GetDlgItem(IDC_TAG_GENRE));
            EXPECT_EQ(combo->count(), TAG_GENRE_COUNT);
            // Sorted by name, so a row in the box is not a genre number: number 0 is Blues, but
            // row 0 is "A capella".
            EXPECT_EQ(combo->itemText(0).toStdString(), "A capella");  // sorted
            EXPECT_EQ(combo->itemText(1).toStdString(), "Acid");
            EXPECT_EQ(combo->currentText().toStdString(), c.shown);
            Click(d, IDC_TAG_OK);
        });
        EXPECT_EQ(dlg.m_tag.strGenre, c.saved);
    }
}

TEST(TagEditDlg, PictureColumnShowsOnlyAReadablePicture)
{
    CDialogScope scope;
    CScriptedPrompt& prompt = scope.prompt;
    CTempDir dir;
    // A picture 40 x 10 stored after 5 other bytes of a file.
    QImage image(40, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(dir.File("p.png"))));
    std::string png = ReadFileBytes(dir.File("p.png"));
    WriteFileBytes(dir.File("holder.bin"), "xxxxx" + png);
    const int size = static_cast<int>(png.size());

    // wide tells whether the picture column opens. Apart from the flag, the file must exist and
    // the whole range must lie inside it: offset 5 with size + 1 ends one byte past the file.
    // Offset 0 stays in range but begins with the five x bytes, so it does not decode as an image.
    const struct {
        const char* what;
        std::string file;
        int offset, size;
        bool hasPic, wide;
    } cases[] = {
        {"inside a file", dir.File("holder.bin"), 5, size, true, true},
        {"flag clear", dir.File("holder.bin"), 5, size, false, false},
        {"file gone", dir.File("gone.bin"), 5, size, true, false},
        {"cut short", dir.File("holder.bin"), 5, size + 1, true, false},
        {"claims 2 GB", dir.File("holder.bin"), 5, INT32_MAX, true, false},
        {"negative offset", dir.File("holder.bin"), -5, size, true, false},
        {"not a picture", dir.File("holder.bin"), 0, size, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CTagEditDlg dlg;
        dlg.m_tag.strPicFile = c.file;
        dlg.m_tag.nPicOffset = c.offset;
        dlg.m_tag.nPicSize = c.size;
        dlg.m_tag.bHasPic = c.hasPic;
        RunDialog(prompt, dlg, [&](CTagEditDlg& d) {
            EXPECT_EQ(d.IsWide(), c.wide);
            // The button for adding a picture takes the place of the column, so exactly one of the
            // two is on view.
            EXPECT_EQ(d.GetDlgItem(IDC_TAG_ADD_PIC)->isVisible(), !c.wide);
            Click(d, IDC_TAG_ABORT);
        });
        if (c.wide) {
            // The width of the source image, which shows that the bytes were decoded from the
            // middle of the holder file.
            EXPECT_EQ(dlg.m_picture->Image().GetWidth(), 40);
        }
    }

    // Browse chooses a whole file; Remove clears the fields.
    CTagEditDlg dlg;
    // One answer for two requests: the file goes to the Add button, and the later Browse finds
    // none left, which counts as cancelling.
    prompt.fileAnswers.push_back({dir.File("p.png")});
    RunDialog(prompt, dlg, [&](CTagEditDlg& d) {
        Click(d, IDC_TAG_ADD_PIC);
        EXPECT_TRUE(d.IsWide());
        EXPECT_EQ(d.m_tag.strPicFile, dir.File("p.png"));
        EXPECT_EQ(d.m_tag.nPicOffset, 0);
        // A chosen picture is described like an embedded one, as a range that starts at 0 and
        // spans the whole file.
        EXPECT_EQ(d.m_tag.nPicSize, size);
        EXPECT_TRUE(d.m_tag.bHasPic);
        Click(d, IDC_TAG_BROWSE);  // cancelled: nothing changes
        EXPECT_EQ(d.m_tag.strPicFile, dir.File("p.png"));
        Click(d, IDC_TAG_REMOVE);
        EXPECT_FALSE(d.IsWide());
        EXPECT_FALSE(d.m_tag.bHasPic);
        EXPECT_EQ(d.m_tag.strPicFile, "");
        EXPECT_EQ(d.m_tag.nPicSize, 0);
        Click(d, IDC_TAG_OK);
    });
    ASSERT_EQ(prompt.fileRequests.size(), 2u);
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // filter.
    EXPECT_EQ(prompt.fileRequests[0].strFilter.rfind("Pic Files|*.bmp;*.jpg;", 0), 0u);
    // The removal is still in the tag after OK, not just on the screen.
    EXPECT_FALSE(dlg.m_tag.bHasPic);
}

TEST(TagEditDlg, PictureIsScaledToFitAndCentred)
{
    // W and H are the area, w and h the picture. The wide picture gets the full 160, a height of
    // 160 * 100 / 400 = 40 and a top of (157 - 40) / 2 = 58, rounded down. The tall one gets a
    // width of 157 * 100 / 400 = 39 and a left edge of (160 - 39) / 2 = 60. A width of zero yields
    // a null rectangle.
    const struct {
        int W, H, w, h;
        QRect rect;
    } cases[] = {
        {160, 157, 400, 100, QRect(0, 58, 160, 40)},   // wide: full width
        {160, 157, 100, 400, QRect(60, 0, 39, 157)},   // tall: full height
        {160, 157, 160, 157, QRect(0, 0, 160, 157)},   // same shape
        {160, 157, 0, 10, QRect()},                    // nothing to draw
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPicStatic::DrawRect(c.W, c.H, c.w, c.h), c.rect) << c.w << "x" << c.h;
}

}  // namespace
