/*
 * Tests the file list of the main window together with the frame around it: adding files, column
 * texts, icons, the summary pane, removing, moving, sorting and mouse actions. Most checks fill
 * the list with made-up records, run a command or a real mouse event, and read the rows back as
 * short strings of names and selection marks. The summary pane is read after pumping events,
 * because it follows list changes later. Questions go to a scripted prompt whose recorded boxes
 * show what was asked.
 */
#include "app/list/ChildView.h"
#include "app/list/FileListCtrl.h"
#include "app/Language.h"
#include "app/frame/MainFrame.h"
#include "tests/app/AppTestSupport.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a record for a file that need not exist. The type also picks the extension of the path,
// so it must be a valid index into MusicExtensions.
MUSIC_STRUCT Record(const std::string& name, int type = TYPE_MP3, std::int64_t convertMs = 0)
{
    MUSIC_STRUCT rec;
    rec.strName = name;
    rec.strPath = "/music/" + name + "." + MusicExtensions[type];
    rec.nType = type;
    rec.format.llLengthMs = rec.format.llConvertMs = convertMs;
    return rec;
}

std::string Names(const CFileListCtrl& list)
{
    std::string s;
    for (int i = 0; i < list.GetItemCount(); ++i)
        s += list.ItemAt(i).strName;
    return s;
}

std::string Selection(const CFileListCtrl& list)
{
    std::string s;
    for (int i = 0; i < list.GetItemCount(); ++i)
        s += list.IsSelected(i) ? '1' : '0';
    return s;
}

// Starts from an empty list, so cases do not build on each other. The string selected may be
// shorter than names; its marks apply from row 0 on and the other rows are left alone.
void Fill(CFileListCtrl& list, const std::string& names, const std::string& selected = "")
{
    list.ClearList();
    for (char c : names)
        list.AppendItem(Record(std::string(1, c)));
    for (size_t i = 0; i < selected.size(); ++i)
        list.SetSelected(static_cast<int>(i), selected[i] == '1');
}

// A window with its post-create step done, the list empty.
struct ListFixture {
    // The order of the members matters: both references are bound from what fixture creates, so it
    // has to be constructed before them. Pump then runs the step that the window queued during its
    // creation.
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CMainFrame& frame;
    CFileListCtrl& list;
    ListFixture() : frame(fixture.Create()), list(frame.GetListCtrl()) { fixture.Pump(); }
};

}  // namespace

TEST(FileList, AddsRegularFilesAndRefusesTheRest)
{
    ListFixture f;
    CTempDir dir;
    MakeWav(dir.File("good.wav"), 1500);
    MakeWav(dir.File("LOUD.WAV"), 500);
    MakeWav(dir.File("busy.wav"), 500);
    WriteFileBytes(dir.File("empty.wav"), "");
    WriteFileBytes(dir.File("notes.txt"), "text");
    WriteFileBytes(dir.File("broken.wav"), "RIFF....not a wave file at all");
    std::filesystem::create_directory(dir.File("x.wav"));
    ASSERT_EQ(mkfifo(dir.File("pipe.wav").c_str(), 0600), 0);
    // A writer holds its file exclusively while it writes.
    int writer = open(dir.File("busy.wav").c_str(), O_RDONLY);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);

    const std::string cannotOpen = "Cannot open the file ";
    struct {
        const char* name;
        bool added;
        std::string message;  // the text shown, with @ for the path; "" none; "*" the engine's own
    } cases[] = {
        {"good.wav", true, ""},
        {"LOUD.WAV", true, ""},
        {"empty.wav", false, "The file is empty - @"},
        {"notes.txt", false, "The file type is not supported - @"},
        {"missing.wav", false, cannotOpen + "@.\nError = No such file or directory"},
        {"x.wav", false, cannotOpen + "@.\nError = Is a directory"},
        {"pipe.wav", false, cannotOpen + "@.\nError = Not a regular file"},
        {"busy.wav", false, cannotOpen + "@.\nError = Resource temporarily unavailable"},
        {"broken.wav", false, "*"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File(c.name);
        const int before = f.list.GetItemCount();
        f.prompt.boxes.clear();
        f.list.AddFile(path);
        EXPECT_EQ(f.list.GetItemCount(), before + (c.added ? 1 : 0)) << c.name;
        std::string expected = c.message;
        if (size_t at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, path);
        if (expected.empty()) {
            EXPECT_TRUE(f.prompt.boxes.empty()) << c.name;
        } else {
            ASSERT_EQ(f.prompt.boxes.size(), 1u) << c.name;
            // The wording for a broken file is left to the engine, so the check asks just that the
            // box names the path.
            if (expected == "*")
                EXPECT_NE(f.prompt.boxes[0].text.find(path), std::string::npos) << f.prompt.boxes[0].text;
            else
                EXPECT_EQ(f.prompt.boxes[0].text, expected);
        }
    }
    close(writer);
    f.prompt.boxes.clear();
    f.list.AddFile("");
    EXPECT_TRUE(f.prompt.boxes.empty());
    ASSERT_EQ(f.list.GetItemCount(), 2);

    const MUSIC_STRUCT good = f.list.GetItem(0);
    EXPECT_EQ(good.strPath, dir.File("good.wav"));
    EXPECT_EQ(good.strName, "good");
    EXPECT_EQ(good.nType, TYPE_WAV);
    EXPECT_EQ(good.format.llLengthMs, 1500);
    EXPECT_EQ(good.format.llConvertMs, 1500);
    EXPECT_EQ(f.list.GetColumnText(0, 3), "00:00:01.500");
    EXPECT_EQ(f.list.GetColumnText(0, 7), "8000");
    EXPECT_EQ(f.list.GetColumnText(0, 8), "mono");
    EXPECT_EQ(f.list.ItemAt(1).strName, "LOUD");
    // 1.5 s and 0.5 s, each with two seconds more.
    f.fixture.Pump();
    EXPECT_EQ(f.frame.GetPaneText(ID_INDICATOR_SUMMARY), "Total 1 Min, 2 wav");
}

TEST(FileList, ColumnsShowTheRecordWithTitlesFromTheLanguage)
{
    CTempDir lan;
    std::filesystem::copy_file(SourceDir() + "/res/lan/English.ini", lan.File("English.ini"));
    // Deutsch sets title 0, leaves 13 empty and does not mention the others, which gives one case
    // each for replaced, empty and missing titles.
    std::ofstream(lan.File("Deutsch.ini")) << "[Lan]\nId=1031\nName=Deutsch\n[Column]\n0=Titel der Liste\n13=\n";
    CFrameFixture fixture;
    // Set before Create, so the frame comes up with this folder of two languages.
    SetLanguageFolder(lan.Path());
    CMainFrame& frame = fixture.Create();
    CFileListCtrl& list = frame.GetListCtrl();

    MUSIC_STRUCT rec = Record("Name");
    // Three lengths with three different results in columns 3 to 5: 360000000000 ms are 100000
    // hours, so the hour field must grow beyond two digits; 1000 ms are one second; 3723004 ms are
    // 1 h, 2 min, 3 s and 4 ms.
    rec.format = MUSIC_FORMAT{44100, 2, 192, 16, 1000, 3723004, 360000000000LL};
    rec.tag.strTitle = "T";
    rec.tag.strArtist = "A";
    rec.tag.strAlbum = "Al";
    rec.tag.strTrack = "7";
    rec.tag.strYear = "1999";
    rec.tag.strGenre = "Rock";
    list.AppendItem(rec);
    const char* expected[LIST_COLUMN_COUNT] = {"Name",   "/music/Name.mp3", "mp3", "100000:00:00.000",
                                                "00:00:01.000", "01:02:03.004", "192", "44100", "stereo", "16",
                                                "T",      "A",    "Al",   "7",   "1999", "Rock"};
    const bool centred[LIST_COLUMN_COUNT] = {false, false, true, true, true, true, true, true,
                                             true,  true,  false, true, true, true, true, true};
    QAbstractItemModel* model = list.model();
    ASSERT_EQ(model->columnCount(), LIST_COLUMN_COUNT);
    for (int c = 0; c < LIST_COLUMN_COUNT; ++c) {
        QModelIndex index = model->index(0, c);
        EXPECT_EQ(model->data(index).toString().toStdString(), expected[c]) << c;
        auto align = model->data(index, Qt::TextAlignmentRole).value<Qt::Alignment>();
        EXPECT_EQ((align & Qt::AlignHCenter) != 0, centred[c]) << c;
    }
    for (auto [channels, text] : {std::pair{1, "mono"}, {2, "stereo"}, {6, "unknown"}, {0, "unknown"}}) {
        rec.format.nChannels = channels;
        EXPECT_EQ(CFileListCtrl::ColumnText(rec, 8), text);
    }
    // Every row carries a picture, also a type without one of its own.
    list.AppendItem(Record("image", TYPE_FLAC));
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DecorationRole).isNull());
    EXPECT_FALSE(model->data(model->index(1, 0), Qt::DecorationRole).isNull());

    EXPECT_EQ(list.GetColumnTitle(0), "Name");
    EXPECT_EQ(list.GetColumnTitle(5), "Convert Length(ms)");
    ASSERT_TRUE(frame.Commands().Execute(ID_LANGUAGE_FIRST));  // Deutsch
    EXPECT_EQ(list.GetColumnTitle(0), "Titel der Liste");
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString().toStdString(), "Titel der Liste");
    EXPECT_EQ(list.GetColumnTitle(13), "Track");  // empty in the file: kept
    EXPECT_EQ(list.GetColumnTitle(14), "Year");   // missing: kept
}

// wav to m4a have icons of their own, all different; rows of the later types show none,
// only an empty room of an icon's size, so every name starts in the same place.
TEST(FileList, OnlyTheFirstNineTypesHaveIcons)
{
    CFrameFixture fixture;
    CFileListCtrl& list = fixture.Create().GetListCtrl();
    auto image = [&](int type) { return list.TypeIcon(type).pixmap(16, 16).toImage(); };
    // Begins at -1 to cover a type below the range as well. For a type with its own icon, the
    // inner loop compares the picture with those of all earlier types.
    for (int type = -1; type < MUSIC_TYPE_COUNT; ++type) {
        const bool own = type >= TYPE_WAV && type <= TYPE_M4A;
        EXPECT_EQ(list.TypeIcon(type).isNull(), !own) << type;
        for (int other = TYPE_WAV; own && other < type; ++other)
            EXPECT_NE(image(type), image(other)) << type << " " << other;
    }

    // These records differ in their path alone, so different pictures in the rows must come from
    // the extension.
    for (const char* name : {"/music/a.mp3", "/music/b.flac", "/music/c.xyz"}) {
        MUSIC_STRUCT rec;
        rec.strPath = name;
        list.AppendItem(rec);
    }
    QAbstractItemModel* model = list.model();
    auto shown = [&](int row) {
        return qvariant_cast<QIcon>(model->data(model->index(row, 0), Qt::DecorationRole)).pixmap(16, 16).toImage();
    };
    EXPECT_EQ(shown(0), image(TYPE_MP3));
    // The size check tells an empty picture that keeps its room from no picture at all; then all
    // 256 pixels must be fully transparent.
    for (int row : {1, 2}) {
        const QImage room = shown(row).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(room.size(), QSize(16, 16)) << row;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(qAlpha(room.pixel(x, y)), 0) << row << " " << x << "," << y;
    }
}

TEST(FileList, SummaryCountsTypesAndRoundsMinutesUp)
{
    ListFixture f;
    // Two seconds are added per item before the sum is rounded up to minutes. The second case has
    // 62 + 3 * 202 = 668 seconds, a little over 11 minutes, so 12. A file of 58 seconds makes
    // exactly 60 and stays at 1, while 59 makes 61 and gives 2. The last case adds rmvb before ogg
    // and shows that the types are listed in their own order.
    struct {
        std::vector<MUSIC_STRUCT> items;
        const char* summary;
    } cases[] = {
        {{}, "Total 0 Min, "},
        {{Record("w", TYPE_WAV, 60000), Record("a", TYPE_MP3, 200000), Record("b", TYPE_MP3, 200000),
          Record("c", TYPE_MP3, 200000)},
         "Total 12 Min, 1 wav | 3 mp3"},
        {{Record("a", TYPE_MP3, 58000)}, "Total 1 Min, 1 mp3"},  // 58 + 2 seconds
        {{Record("a", TYPE_MP3, 58999)}, "Total 1 Min, 1 mp3"},  // whole seconds count
        {{Record("a", TYPE_MP3, 59000)}, "Total 2 Min, 1 mp3"},
        {{Record("r", TYPE_RMVB, 0), Record("o", TYPE_OGG, 0)}, "Total 1 Min, 1 ogg | 1 rmvb"},
    };
    for (const auto& c : cases) {
        f.list.ClearList();
        for (const MUSIC_STRUCT& rec : c.items)
            f.list.AppendItem(rec);
        f.fixture.Pump();
        EXPECT_EQ(f.frame.GetPaneText(ID_INDICATOR_SUMMARY), c.summary);
    }
}

TEST(FileList, RemoveAndMoveSelectedRows)
{
    ListFixture f;
    Fill(f.list, "abcde", "01010");
    ASSERT_TRUE(f.frame.Commands().Execute(ID_REMOVE));
    EXPECT_EQ(Names(f.list), "ace");
    EXPECT_EQ(Selection(f.list), "000");
    EXPECT_TRUE(f.prompt.boxes.empty());  // no question unless the preference asks

    // A selected row at the edge has nowhere to go, but its selected neighbour still moves past
    // it. With rows 0 and 1 marked, moving up gives bacde; both marks then land on row 0, so one
    // is left. In the last case e stays at the bottom while c and a each go down one place, giving
    // badce.
    struct {
        const char* selected;
        UINT command;
        const char* names;
        const char* selection;
    } moves[] = {
        {"11000", ID_MOVE_UP, "bacde", "10000"},
        {"00110", ID_MOVE_UP, "acdbe", "01100"},
        {"10000", ID_MOVE_UP, "abcde", "10000"},
        {"00011", ID_MOVE_DOWN, "abced", "00001"},
        {"01100", ID_MOVE_DOWN, "adbce", "00110"},
        {"10101", ID_MOVE_DOWN, "badce", "01011"},
    };
    for (const auto& m : moves) {
        Fill(f.list, "abcde", m.selected);
        ASSERT_TRUE(f.frame.Commands().Execute(m.command)) << m.selected;
        EXPECT_EQ(Names(f.list), m.names) << m.selected;
        EXPECT_EQ(Selection(f.list), m.selection) << m.selected;
    }

    // Nothing selected means everything: asked first even when the preference is off.
    for (int pref : {0, 1}) {
        // The loop ends with the preference at 1, which the question about a selection further
        // down relies on.
        f.frame.m_pref.AskBeforeRemovingFromList = pref;
        f.prompt.boxes.clear();
        Fill(f.list, "abc");
        // Answers are used in order: the first Remove is declined and leaves abc, the second is
        // accepted and empties the list.
        f.prompt.answers = {IDNO, IDYES};
        ASSERT_TRUE(f.frame.Commands().Execute(ID_REMOVE));
        EXPECT_EQ(Names(f.list), "abc") << pref;
        ASSERT_TRUE(f.frame.Commands().Execute(ID_REMOVE));
        EXPECT_EQ(Names(f.list), "") << pref;
        ASSERT_EQ(f.prompt.boxes.size(), 2u);
        EXPECT_EQ(f.prompt.boxes[0].text, "Remove all items from the list?");
        EXPECT_EQ(f.prompt.boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    }
    // A selection is asked about only when the preference says so.
    Fill(f.list, "abc", "001");
    f.prompt.answers = {IDYES};
    ASSERT_TRUE(f.frame.Commands().Execute(ID_REMOVE));
    EXPECT_EQ(Names(f.list), "ab");
    // The boxes of the loop above are still recorded, so the newest one is read from the end.
    EXPECT_EQ(f.prompt.boxes.back().text, "Remove the selected items from the list?");

    // Clear List never asks.
    f.prompt.boxes.clear();
    ASSERT_TRUE(f.frame.Commands().Execute(ID_CLEAR_LIST));
    EXPECT_EQ(f.list.GetItemCount(), 0);
    EXPECT_TRUE(f.prompt.boxes.empty());
}

TEST(FileList, HeaderClicksSortAndToggle)
{
    // The sort state is global and outlives a window, so it is reset before the frame is created;
    // an earlier test's column could otherwise show up here.
    g_nSortColumn = -1;
    ListFixture f;
    EXPECT_EQ(f.list.horizontalHeader()->sortIndicatorSection(), -1);  // no mark before a sort
    // The values are chosen to break narrow arithmetic. The low 32 bits of 1 << 62 are all zero,
    // so d would look as short as c if lengths were cut to an int, and the longest track number
    // does not fit one either. Text after the digits is ignored, and no text counts as 0.
    struct {
        const char* name;
        const char* track;
        std::int64_t lengthMs;
    } rows[] = {
        {"b", "10", 5},
        {"A", "2", LLONG_MAX},
        {"a", "", 3000000000LL},  // more than 32 bits hold
        {"c", "99999999999", 0},
        {"d", "1x", 1LL << 62},
    };
    for (const auto& r : rows) {
        MUSIC_STRUCT rec = Record(r.name);
        rec.tag.strTrack = r.track;
        rec.format.llLengthMs = r.lengthMs;
        f.list.AppendItem(rec);
    }
    f.list.SetSelected(0, true);

    // A real click on the Name header: "a" and "A" compare equal.
    f.frame.show();
    QHeaderView* header = f.list.horizontalHeader();
    // Clicks 20 pixels into the section, away from the border where a press would begin to resize
    // the column.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 20, 5));
    std::string names = Names(f.list);
    EXPECT_TRUE(names == "aAbcd" || names == "Aabcd") << names;
    // Row 0 held b when it was selected and holds another record now. The marks belong to
    // positions and are not carried along with the sorted records.
    EXPECT_EQ(Selection(f.list), "10000");  // the selection stays on its rows

    // The header's sort mark shows the column and its direction; a second click turns it over.
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 20, 5));
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    names = Names(f.list);
    EXPECT_TRUE(names == "dcbaA" || names == "dcbAa") << names;
    // These clicks continue from the Name sort above, and each depends on the one before: the same
    // column again turns the direction over, and a new column starts upwards. Lengths rise as 0,
    // 5, 3000000000, 1 << 62 and LLONG_MAX, which spells cbadA.
    struct {
        int column;
        const char* names;
    } clicks[] = {
        {13, "adAbc"},  // Track by its leading number: 0, 1, 2, 10, 99999999999
        {13, "cbAda"},  // the same column again: descending
        {3, "cbadA"},   // Length in 64 bits
        {3, "Adabc"},
        {7, nullptr},   // all equal: any order
        {13, "adAbc"},  // another column starts ascending again
    };
    for (const auto& c : clicks) {
        f.list.OnColumnClick(c.column);
        // Null stands for a column on which all the records tie, so the order is left open while
        // the header mark is still checked.
        if (c.names) {
            EXPECT_EQ(Names(f.list), c.names) << c.column;
        }
        EXPECT_EQ(header->sortIndicatorSection(), c.column);
        EXPECT_EQ(header->sortIndicatorOrder(), g_nSortOrder > 0 ? Qt::AscendingOrder : Qt::DescendingOrder) << c.column;
    }

    EXPECT_EQ(g_nSortColumn, 13);
    EXPECT_EQ(g_nSortOrder, 1);

    // Any order of a compare is consistent: a before b exactly when b after a.
    for (const auto& x : rows)
        for (const auto& y : rows) {
            MUSIC_STRUCT a = Record(x.name), b = Record(y.name);
            a.tag.strTrack = x.track;
            b.tag.strTrack = y.track;
            a.format.llLengthMs = x.lengthMs;
            b.format.llLengthMs = y.lengthMs;
            for (int column : {0, 3, 13})
                EXPECT_EQ(CFileListCtrl::CompareItems(a, b, column, 1), -CFileListCtrl::CompareItems(b, a, column, 1));
        }
}

TEST(FileList, DoubleClickAndContextMenuGoToTheFrame)
{
    ListFixture f;
    int editTag = 0, addFile = 0;
    // The counters replace the frame's own handlers, so the double clicks below show which command
    // was run without starting its real work.
    f.frame.Commands().SetHandler(ID_EDIT_TAG, [&] { ++editTag; });
    f.frame.Commands().SetHandler(ID_ADD_FILE, [&] { ++addFile; });
    f.frame.show();
    QWidget* viewport = f.list.viewport();
    auto doubleClickRow0 = [&] {
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, f.list.visualRect(f.list.model()->index(0, 1)).center());
    };
    // Five pixels above the lower edge; this has to lie below the last of three rows for the click
    // to count as one on empty space.
    const QPoint empty(10, viewport->height() - 5);

    QTest::mouseDClick(viewport, Qt::LeftButton, {}, empty);  // an empty list
    EXPECT_EQ(addFile, 1);
    Fill(f.list, "abc", "100");
    doubleClickRow0();
    EXPECT_EQ(editTag, 1);
    f.list.clearSelection();
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, empty);  // items but no selection
    EXPECT_EQ(addFile, 2);
    // While the frame is playing, the same double click on a row goes to adding files and not to
    // the tag editor.
    f.frame.m_bPlaying = true;
    doubleClickRow0();
    EXPECT_EQ(addFile, 3);
    EXPECT_EQ(editTag, 1);
    f.frame.m_bPlaying = false;

    // The frame's item menu opens where the user asked for it.
    std::vector<UINT> items;
    // Queued before the menu is asked for, because the menu holds up sendEvent in its own event
    // loop. The timer fires inside that loop, notes the command number stored in each action and
    // closes the menu, which lets sendEvent return with items filled.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions())
                items.push_back(a->data().toUInt());
            menu->close();
        }
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(viewport, &menuEvent);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0], ID_POP_EDIT_TAG);
}
