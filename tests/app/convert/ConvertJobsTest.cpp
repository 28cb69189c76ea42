#include "app/list/ChildView.h"
#include "app/list/CueSheet.h"
#include "app/CommandLine.h"
#include "app/frame/DlgBar.h"
#include "app/convert/FileExistDlg.h"
#include "app/Language.h"
#include "platform/core/TextFormat.h"
#include "tests/app/ConvertTestSupport.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

constexpr const char* kOld = "an older file";

// A main window with real files in its list, the target bar set by the test, and the
// dialogs of a conversion answered from a script.
struct JobsFixture {
    CConvertScope scope;
    CFrameFixture frameFixture;
    CMainFrame* frame = nullptr;
    std::deque<int> existChoices;  // answers to the target-exists dialog; -1 presses Escape, -2 Enter
    std::vector<std::string> existTexts;
    int runs = 0;
    std::string runLog, runTitle;

    JobsFixture()
    {
        std::filesystem::create_directories(scope.dir.File("src"));
        std::filesystem::create_directories(scope.dir.File("out"));
        frame = &frameFixture.Create();
        frameFixture.Pump();
        scope.prompt.onDialog = [this](CDialog& d) {
            if (auto* exists = dynamic_cast<CFileExistDlg*>(&d)) {
                existTexts.push_back(exists->m_strText);
                int choice = existChoices.empty() ? -1 : existChoices.front();
                if (!existChoices.empty())
                    existChoices.pop_front();
                static const int kButtons[] = {IDC_EXIST_CANCEL, IDC_EXIST_OVERWRITE, IDC_EXIST_OVERWRITE_ALL,
                                               IDC_EXIST_SKIP, IDC_EXIST_SKIP_ALL, IDC_EXIST_CHANGE_NAME};
                if (choice == -2)
                    QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, Qt::Key_Return);
                else if (choice < 0)
                    QTest::keyClick(&d, Qt::Key_Escape);
                else
                    static_cast<QPushButton*>(d.GetDlgItem(kButtons[choice]))->click();
            } else if (auto* run = dynamic_cast<CConvertDialog*>(&d)) {
                ++runs;
                CloseRunWhenFinished(*run, [this](CConvertDialog& r) {
                    runLog = LogText(r);
                    runTitle = r.windowTitle().toStdString();
                });
            }
        };
    }
    std::string Path(const std::string& name) const { return scope.dir.File(name); }
    CFileListCtrl& List() { return frame->GetListCtrl(); }
    // A sine WAV in the list.
    std::string AddSource(const std::string& name, double seconds)
    {
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        EXPECT_TRUE(MakeSineWav(Path(name), seconds, 22050, 1));
        MUSIC_STRUCT rec;
        EXPECT_TRUE(ReadRecord(Path(name), rec));
        List().AppendItem(rec);
        return Path(name);
    }
    // Target type by its text, and folder: empty for the sources' own folders.
    void Target(const char* type, const std::string& folder)
    {
        CDlgBar* bar = frame->m_wndDlgBar;
        bar->m_cbTargetType->setCurrentText(type);
        if (folder.empty()) {
            bar->m_cbTargetDir->setCurrentIndex(0);
        } else {
            bar->m_cbTargetDir->addItem(QString::fromStdString(folder));
            bar->m_cbTargetDir->setCurrentIndex(bar->m_cbTargetDir->count() - 1);
        }
    }
    void Convert(bool oneFile = false) { frame->Commands().Invoke(oneFile ? ID_CONVERT_ONE_FILE : ID_CONVERT); }
    bool IsOld(const std::string& path) { return ReadFileBytes(path) == kOld; }
};

}  // namespace

TEST(ConvertJobs, WholeListIsConvertedWithTheTargetBarsSettings)
{
    JobsFixture f;
    f.AddSource("src/a.wav", 1.0);
    f.AddSource("src/b.wav", 2.0);
    f.AddSource("src/c.wav", 0.5);
    f.List().SetSelected(1, true);  // a selection does not limit the run
    f.Target("wav", f.Path("out"));
    f.frame->m_pref.RemoveFromList = 1;

    ASSERT_TRUE(f.frame->Commands().Execute(ID_CONVERT));
    EXPECT_EQ(f.runs, 1);
    EXPECT_EQ(f.runLog, "Completed");
    EXPECT_EQ(ProbeMs(f.Path("out/a.wav")), 1000);
    EXPECT_EQ(ProbeMs(f.Path("out/b.wav")), 2000);
    EXPECT_EQ(ProbeMs(f.Path("out/c.wav")), 500);
    EXPECT_EQ(f.List().GetItemCount(), 0);  // each converted item left the list
    EXPECT_EQ(f.frame->windowTitle().toStdString(), "Tunemill MP3 WMA Converter");
    EXPECT_TRUE(f.existTexts.empty());
    EXPECT_TRUE(f.scope.prompt.boxes.empty());
}

// The run's end says what became of the jobs: a target folder is made when missing, and
// every job that gave no file is reported, the last one too.
TEST(ConvertJobs, RunEndCountsWhatWasConvertedAndWhatFailed)
{
    struct {
        const char* what;
        const char* folder;       // target folder under the test folder
        bool lastWithoutReader;   // an aac item at the end of the list
        bool firstOfNoLength;     // the first item's range holds nothing
        const char* title;
        std::vector<std::string> logged;  // pieces of the log; "@" stands for the test folder
        std::vector<std::string> made;    // target files under the folder
    } cases[] = {
        {"missing folders are made", "new/deep", false, false, "Completed", {}, {"a.wav", "b.wav"}},
        {"a folder under a file", "src/a.wav/out", false, false, "Finished: 0 converted, 2 failed",
         {"Cannot create the target folder @/src/a.wav/out (Not a directory).\nFailed to convert @/src/a.wav.\n",
          "Failed to convert @/src/b.wav."},
         {}},
        {"the last item has no reader", "out", true, false, "Finished: 2 converted, 1 failed",
         {"Failed to convert @/src/x.aac."}, {"a.wav", "b.wav"}},
        {"a range of no length", "out", false, true, "Finished: 1 converted, 1 failed",
         {"Failed to convert @/src/a.wav."}, {"b.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobsFixture f;
        f.AddSource("src/a.wav", 0.5);
        f.AddSource("src/b.wav", 0.5);
        if (c.firstOfNoLength) {
            MUSIC_STRUCT rec = f.List().ItemAt(0);
            rec.format.llStartMs = rec.format.llLengthMs;
            rec.format.llConvertMs = 0;
            f.List().SetItem(0, rec);
        }
        if (c.lastWithoutReader) {
            ASSERT_EQ(RunCommand("ffmpeg -v error -f lavfi -i sine=d=0.3 -c:a aac " + ShellQuote(f.Path("src/x.aac"))), 0);
            MUSIC_STRUCT rec;
            ASSERT_TRUE(ReadRecord(f.Path("src/x.aac"), rec));
            f.List().AppendItem(rec);
        }
        f.Target("wav", f.Path(c.folder));
        f.Convert();
        EXPECT_EQ(f.runs, 1);
        EXPECT_EQ(f.runTitle, c.title);
        for (std::string piece : c.logged) {
            for (size_t at = piece.find('@'); at != std::string::npos; at = piece.find('@'))
                piece.replace(at, 1, f.scope.dir.Path());
            EXPECT_NE(f.runLog.find(piece), std::string::npos) << f.runLog;
        }
        for (const char* name : {"a.wav", "b.wav"}) {
            const bool made = std::count(c.made.begin(), c.made.end(), name) > 0;
            EXPECT_EQ(std::filesystem::exists(f.Path(c.folder) + "/" + name), made) << name;
        }
        EXPECT_EQ(f.frame->m_bConvertFailed, c.made.size() < 2 || c.lastWithoutReader);
    }
}

TEST(ConvertJobs, PreparedJobCarriesTheTargetAndTheItemsRecord)
{
    JobsFixture f;
    MUSIC_STRUCT item = SourceRecord("/music/in/song.wav", 4000, 44100, 2);
    item.strName = "Artist-Song";
    item.tag.strArtist = "Artist";
    item.format.llStartMs = 500;
    item.format.llConvertMs = 2000;
    f.List().AppendItem(item);
    f.Target("mp3", "/music/out");
    f.frame->m_wndDlgBar->m_cbBitrate->setCurrentText("192");

    _CONVERTSTRUCT job;
    bool overwriteAll = false, skipAll = false;
    ASSERT_EQ(f.frame->PrepareJob(0, job, overwriteAll, skipAll, false, {}), 0);
    EXPECT_EQ(job.src.strPath, "/music/in/song.wav");
    EXPECT_EQ(job.dst.strPath, "/music/out/song.mp3");
    EXPECT_EQ(job.dst.nType, TYPE_MP3);
    EXPECT_EQ(job.dst.format.nBitrate, 192);
    EXPECT_EQ(job.dst.format.nBitsPerSample, 16);
    EXPECT_EQ(job.dst.tag.strArtist, "Artist");  // the writer puts the item's tag in
    EXPECT_EQ(job.dst.format.llStartMs, 500);
}

TEST(ConvertJobs, AskBeforeConvertingExceptForTheCommandLine)
{
    struct {
        const char* what;
        int pref;
        bool verb;
        int answer;
        bool asked, converted;
    } cases[] = {
        {"asked, no", 1, false, IDNO, true, false},
        {"asked, yes", 1, false, IDYES, true, true},
        {"command line", 1, true, IDNO, false, true},
        {"not wanted", 0, false, IDNO, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobsFixture f;
        f.AddSource("src/a.wav", 0.3);
        f.Target("wav", f.Path("out"));
        f.frame->m_pref.AskBeforeConverting = c.pref;
        g_nCommandVerb = c.verb ? VERB_CONVERT : VERB_NONE;
        f.scope.prompt.answers = {c.answer};
        f.Convert();
        ASSERT_EQ(f.scope.prompt.boxes.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(f.scope.prompt.boxes[0].text, "Do you want to convert all items in the list?");
            EXPECT_EQ(f.scope.prompt.boxes[0].type, MB_YESNO | MB_ICONQUESTION);
        }
        EXPECT_EQ(std::filesystem::exists(f.Path("out/a.wav")), c.converted);
    }
}

TEST(ConvertJobs, ExistingTargetsAreSettledWithTheSixAnswers)
{
    struct {
        const char* what;
        std::vector<int> choices;
        std::vector<std::string> saveAnswers;  // names in out/
        int asked;
        std::vector<std::string> converted;  // out/ files written by the run
        const char* runTitle;  // at its end; null when no run
    } cases[] = {
        {"overwrite each", {1, 1}, {}, 2, {"a.wav", "b.wav"}, "Completed"},
        {"overwrite all", {2}, {}, 1, {"a.wav", "b.wav"}, "Completed"},
        // Skipping is the user's own answer: the run still completes.
        {"skip one", {3, 1}, {}, 2, {"b.wav"}, "Completed"},
        {"skip all", {4}, {}, 1, {}, nullptr},
        {"new name", {5, 3}, {"new.wav"}, 2, {"new.wav"}, "Completed"},
        {"a name that exists too asks again", {5, 1, 3}, {"other.wav"}, 3, {"other.wav"}, "Completed"},
        {"no name", {5}, {""}, 1, {}, nullptr},
        {"cancel", {0}, {}, 1, {}, nullptr},
        {"escape", {-1}, {}, 1, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobsFixture f;
        const std::string a = f.AddSource("src/a.wav", 1.0);
        f.AddSource("src/b.wav", 0.5);
        f.Target("wav", f.Path("out"));
        for (const char* name : {"a.wav", "b.wav", "other.wav"})
            WriteFileBytes(f.Path("out/") + name, kOld);
        f.existChoices.assign(c.choices.begin(), c.choices.end());
        for (const std::string& name : c.saveAnswers)
            f.scope.prompt.saveAnswers.push_back(name.empty() ? "" : f.Path("out/" + name));

        f.Convert();
        EXPECT_EQ(static_cast<int>(f.existTexts.size()), c.asked);
        EXPECT_EQ(f.runs, c.runTitle ? 1 : 0);
        if (c.runTitle) {
            EXPECT_EQ(f.runTitle, c.runTitle);
        }
        ASSERT_FALSE(f.existTexts.empty());
        EXPECT_EQ(f.existTexts[0], "Song Name: a\r\nSource Path: " + a + "\r\nDestination Path: " + f.Path("out/a.wav"));
        for (const char* name : {"a.wav", "b.wav", "other.wav", "new.wav"}) {
            bool written = std::find(c.converted.begin(), c.converted.end(), name) != c.converted.end();
            const std::string path = f.Path("out/") + name;
            EXPECT_EQ(std::filesystem::exists(path) && !f.IsOld(path), written) << name;
        }
        if (!c.saveAnswers.empty()) {
            ASSERT_FALSE(f.scope.prompt.saves.empty());
            EXPECT_EQ(f.scope.prompt.saves[0].strFilter, "wav files|*.wav||");
            EXPECT_EQ(f.scope.prompt.saves[0].strDefaultExt, "wav");
            EXPECT_FALSE(f.scope.prompt.saves[0].bOverwritePrompt);
        }
    }
}

TEST(ConvertJobs, TargetThatIsItsOwnSourceIsNeverWritten)
{
    struct {
        const char* what;
        bool linkedFolder;  // the target folder is a link to the sources' folder
        int answer;
        const char* newName;  // nullptr: the save dialog is cancelled
        bool converted;
    } cases[] = {
        {"no skips the item", false, IDNO, nullptr, false},
        {"yes and a new name", false, IDYES, "renamed.wav", true},
        {"yes and no name", false, IDYES, nullptr, false},
        {"the same file through a link", true, IDNO, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobsFixture f;
        const std::string a = f.AddSource("src/a.wav", 0.5);
        const std::string before = ReadFileBytes(a);
        std::string target = a;
        if (c.linkedFolder) {
            std::filesystem::create_directory_symlink(f.Path("src"), f.Path("link"));
            f.Target("wav", f.Path("link"));
            target = f.Path("link/a.wav");
        } else {
            f.Target("wav", "");
        }
        f.scope.prompt.answers = {c.answer};
        if (c.newName)
            f.scope.prompt.saveAnswers = {f.Path("out/") + c.newName};
        f.Convert();
        ASSERT_FALSE(f.scope.prompt.boxes.empty());
        EXPECT_EQ(f.scope.prompt.boxes[0].text, FormatText(GetLangString(27), a, target));
        EXPECT_EQ(f.scope.prompt.boxes[0].type, MB_YESNO | MB_ICONINFORMATION);
        EXPECT_EQ(ReadFileBytes(a), before);
        EXPECT_EQ(f.runs, c.converted ? 1 : 0);
        if (c.newName) {
            EXPECT_EQ(ProbeMs(f.Path("out/") + c.newName), 500);
        }
    }
    {
        // Names that differ only in case are different files here: no question.
        JobsFixture f;
        f.AddSource("src/A.WAV", 0.3);
        f.Target("wav", "");
        f.Convert();
        EXPECT_TRUE(f.scope.prompt.boxes.empty());
        EXPECT_EQ(ProbeMs(f.Path("src/A.wav")), 300);
    }
}

TEST(ConvertJobs, TwoJobsOfOneRunNeverShareATarget)
{
    JobsFixture f;
    f.AddSource("src1/a.wav", 1.0);
    f.AddSource("src2/a.wav", 2.0);
    f.Target("wav", f.Path("out"));
    WriteFileBytes(f.Path("out/a.wav"), kOld);
    // Overwrite All covers the file on disk, not the one the first job will write.
    f.existChoices = {2, 3};
    f.Convert();
    ASSERT_EQ(f.existTexts.size(), 2u);
    EXPECT_NE(f.existTexts[1].find("Source Path: " + f.Path("src2/a.wav")), std::string::npos);
    EXPECT_EQ(f.runs, 1);
    EXPECT_EQ(ProbeMs(f.Path("out/a.wav")), 1000);
}

TEST(ConvertJobs, ConvertToOneFileAsksForTheOutputOnce)
{
    for (int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer == IDYES ? "chooses again" : "gives up");
        JobsFixture f;
        const std::string a = f.AddSource("src/a.wav", 1.0);
        f.AddSource("src/b.wav", 2.0);
        f.AddSource("src/c.wav", 1.5);
        f.Target("wav", f.Path("out"));
        WriteFileBytes(f.Path("out/a.wav"), kOld);  // no per-item question in this mode
        f.scope.prompt.saveAnswers = {a, f.Path("out/joined.wav")};
        f.scope.prompt.answers = {answer};

        f.Convert(true);
        EXPECT_TRUE(f.existTexts.empty());
        ASSERT_EQ(f.scope.prompt.boxes.size(), 1u);
        EXPECT_EQ(f.scope.prompt.boxes[0].text, GetLangString(30));
        EXPECT_EQ(f.scope.prompt.boxes[0].type, MB_YESNO | MB_ICONINFORMATION);
        ASSERT_FALSE(f.scope.prompt.saves.empty());
        EXPECT_TRUE(f.scope.prompt.saves[0].bOverwritePrompt);
        EXPECT_TRUE(f.IsOld(f.Path("out/a.wav")));
        if (answer == IDYES) {
            EXPECT_EQ(f.runs, 1);
            EXPECT_EQ(ProbeMs(f.Path("out/joined.wav")), 4500);
        } else {
            EXPECT_EQ(f.runs, 0);
            EXPECT_FALSE(std::filesystem::exists(f.Path("out/joined.wav")));
        }
        EXPECT_EQ(f.List().GetItemCount(), 3);
    }
}

TEST(ConvertJobs, CommandsThatFindNothingToDoShowNoRun)
{
    {
        JobsFixture f;
        f.Convert();
        f.Convert(true);
        EXPECT_EQ(f.runs, 0);
        EXPECT_TRUE(f.scope.prompt.boxes.empty());
        EXPECT_TRUE(f.scope.prompt.saves.empty());
    }
    {
        // A CD track cannot go into its own folder: the whole command stops.
        JobsFixture f;
        f.AddSource("src/a.wav", 0.3);  // prepared before the track is reached
        MUSIC_STRUCT track = SourceRecord("/dev/cdrom/Track01.cda", 1000, 44100, 2);
        track.nType = TYPE_CDA;
        f.List().AppendItem(track);
        f.Target("ogg", "");
        f.Convert();
        EXPECT_FALSE(std::filesystem::exists(f.Path("src/a.ogg")));
        ASSERT_EQ(f.scope.prompt.boxes.size(), 1u);
        EXPECT_EQ(f.scope.prompt.boxes[0].text, GetLangString(87));
        EXPECT_EQ(f.scope.prompt.boxes[0].type, MB_OK);
        EXPECT_EQ(f.runs, 0);
    }
}

TEST(ConvertJobs, RemoveConvertedItemFindsTheTrackByPathStartAndLength)
{
    JobsFixture f;
    MUSIC_STRUCT first = SourceRecord("/img/disc.flac", 9000);
    first.format.llConvertMs = 3000;
    MUSIC_STRUCT second = first;
    second.format.llStartMs = 3000;
    MUSIC_STRUCT other = SourceRecord("/music/x.wav", 1000);
    for (const MUSIC_STRUCT& rec : {first, second, other})
        f.List().AppendItem(rec);

    MUSIC_STRUCT upper = second;
    upper.strPath = "/img/DISC.flac";  // case counts
    f.frame->RemoveConvertedItem(upper);
    EXPECT_EQ(f.List().GetItemCount(), 3);
    f.frame->RemoveConvertedItem(second);
    ASSERT_EQ(f.List().GetItemCount(), 2);
    EXPECT_EQ(f.List().GetItem(0).format.llStartMs, 0);
    EXPECT_EQ(f.List().GetItem(1).strPath, "/music/x.wav");
}

TEST(ConvertJobs, CommandLineVerbConvertsWithTheSavedTargetAndQuits)
{
    CVerbHome home;
    std::filesystem::create_directories(home.File("out"));
    ASSERT_TRUE(MakeSineWav(home.File("a.wav"), 1.0));
    ASSERT_TRUE(MakeSineWav(home.File("b.wav"), 0.5));
    // ogg into the folder remembered as entry 1; the question is not asked in this mode.
    const std::string ini = "[Preference]\nAskBeforeConverting=1\n" + CVerbHome::TargetSettings(3, home.File("out"));
    WriteFileBytes(home.SettingsFile(), ini);

    // b.wav is named from the working folder.
    EXPECT_EQ(home.Run("convert|" + home.File("a.wav") + "|b.wav|"), 0);
    EXPECT_NEAR(ProbeMs(home.File("out/a.ogg")), 1000, 30);
    EXPECT_NEAR(ProbeMs(home.File("out/b.ogg")), 500, 30);
    EXPECT_EQ(ReadFileBytes(home.SettingsFile()), ini);  // nothing saved
    EXPECT_FALSE(std::filesystem::exists(home.File("config/TunemillMp3WmaConverter/cvtconfig.dat")));
}

// The run's target set gives IsSameFile's answer against every earlier target: files
// that exist and files still to be made, reached through links, ".." and other spellings.
TEST(ConvertJobs, RunTargetsAnswerAsTheFileIdentityTestDoes)
{
    namespace fs = std::filesystem;
    CTempDir dir;
    fs::create_directories(dir.File("real/sub"));
    fs::create_directory_symlink(dir.File("real"), dir.File("link"));
    WriteFileBytes(dir.File("real/have.mp3"), "x");
    fs::create_symlink(dir.File("real/have.mp3"), dir.File("real/alias.mp3"));
    fs::create_symlink(dir.File("real/none.mp3"), dir.File("real/dangling.mp3"));
    const std::vector<std::string> paths = {
        dir.File("real/have.mp3"),      dir.File("link/have.mp3"),    dir.File("real/alias.mp3"),
        dir.File("real/new.mp3"),       dir.File("link/new.mp3"),     dir.File("real/sub/../new.mp3"),
        dir.File("real/./new.mp3"),     dir.File("real/other.mp3"),   dir.File("missing/new.mp3"),
        dir.File("missing/../real/new.mp3"), dir.File("real/dangling.mp3"), dir.File("real/none.mp3"),
        dir.File("real"),
    };
    for (const std::string& earlier : paths) {
        CRunTargets targets;
        targets.Add(earlier);
        for (const std::string& next : paths)
            EXPECT_EQ(targets.Contains(next), IsSameFile(earlier, next)) << earlier << " / " << next;
    }
}

// A script's verb run on a machine without a screen never waits for a person: a file it
// cannot add, a job that gives no file or a question all end the run, the texts go to
// stderr and the exit code says whether every file was made.
TEST(ConvertJobs, HeadlessVerbRunsEndByThemselvesAndSayWhatFailed)
{
    CVerbHome home;
    ASSERT_TRUE(MakeSineWav(home.File("a.wav"), 0.5));
    // Listed, but no reader converts this type.
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i sine=d=0.5 -c:a aac " + ShellQuote(home.File("b.aac"))), 0);
    // wav into the source's own folder: a.wav would replace itself, which is asked about.
    WriteFileBytes(home.SettingsFile(), "[DlgBar]\nTargetType=0\n");
    const struct {
        std::string files;
        int exit;
        const char* said;
    } cases[] = {
        {"|" + home.File("missing.wav") + "|", 1, "missing.wav"},
        {"|" + home.File("b.aac") + "|", 1, "Finished: 0 converted, 1 failed"},
        {"|" + home.File("a.wav") + "|", 1, "-> No"},  // the question takes its default, skip: no file made
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(home.Run("convert" + c.files, &out), c.exit) << c.files << "\n" << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
    EXPECT_NEAR(ProbeMs(home.File("a.wav")), 500, 30);  // the source is untouched

    // A target already on disk is never overwritten without a person to agree: the job
    // is skipped, which the exit code says. An editor needs somebody at the screen and
    // is cancelled.
    std::filesystem::create_directories(home.File("out"));
    WriteFileBytes(home.File("out/a.wav"), "old");
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(0, home.File("out")));
    std::string out;
    EXPECT_EQ(home.Run("convert|" + home.File("a.wav") + "|", &out), 1) << out;
    EXPECT_NE(out.find("Destination Path: " + home.File("out/a.wav") + "\n-> Skip"), std::string::npos) << out;
    EXPECT_EQ(ReadFileBytes(home.File("out/a.wav")), "old");
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i sine=d=0.5 " + ShellQuote(home.File("c.mp3"))), 0);
    EXPECT_EQ(home.Run("edittag|" + home.File("c.mp3") + "|", &out), 0) << out;
    EXPECT_NE(out.find("Edit Tag: nobody can answer"), std::string::npos) << out;
}

// A write that fails half-way (here the file-size limit; a full disk acts the same) fails
// the job, and the half-written target goes; the source stays as it was.
TEST(ConvertJobs, AWriteThatFailsLeavesNoHalfWrittenTarget)
{
    CVerbHome home;
    std::filesystem::create_directories(home.File("out"));
    ASSERT_TRUE(MakeSineWav(home.File("a.wav"), 10.0));
    const std::string before = ReadFileBytes(home.File("a.wav"));
    const struct {
        int type;
        const char* ext;
    } cases[] = {{0, "wav"}, {1, "mp3"}, {3, "ogg"}, {5, "m2a"}};
    for (const auto& c : cases) {
        WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(c.type, home.File("out")));
        // 64 blocks: far less than any of these targets needs for ten seconds.
        std::string out;
        EXPECT_EQ(home.Run("convert|" + home.File("a.wav") + "|", &out, "trap '' XFSZ; ulimit -f 64; "), 1) << c.ext << "\n" << out;
        const std::string target = home.File(std::string("out/a.") + c.ext);
        EXPECT_NE(out.find("The unfinished file " + target + " was removed."), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists(target)) << target;
    }
    EXPECT_EQ(ReadFileBytes(home.File("a.wav")), before);
}

// The tracks of one CUE image become files of their own: named by the sheet's titles, or
// by the file's title and the track number; and Enter on a clash with a file this run
// makes itself skips instead of overwriting it.
TEST(ConvertJobs, TracksOfAnImageGetNamesOfTheirOwnAndAClashDefaultsToSkip)
{
    for (bool titled : {true, false}) {
        JobsFixture f;
        std::filesystem::create_directories(f.Path("img"));
        ASSERT_TRUE(MakeSineWav(f.Path("img/album.wav"), 3.0, 22050, 1));
        std::string sheet = "FILE \"album.wav\" WAVE\n";
        for (int n = 1; n <= 3; ++n)
            sheet += "  TRACK 0" + std::to_string(n) + " AUDIO\n" +
                     (titled ? "    TITLE \"Song " + std::to_string(n) + "\"\n" : std::string()) + "    INDEX 01 00:0" +
                     std::to_string(n - 1) + ":00\n";
        WriteFileBytes(f.Path("img/album.cue"), sheet);
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(f.Path("img/album.wav"), rec));
        CheckCueSheet(rec, [&](const MUSIC_STRUCT& item) { f.List().AppendItem(item); });
        ASSERT_EQ(f.List().GetItemCount(), 3);
        f.Target("wav", f.Path("out"));
        f.Convert();
        EXPECT_TRUE(f.existTexts.empty()) << titled;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(f.Path("out"))) {
            names.push_back(e.path().filename().string());
            EXPECT_NEAR(ProbeMs(e.path().string()), 1000, 30) << e.path();
        }
        std::sort(names.begin(), names.end());
        if (titled)
            EXPECT_EQ(names.size(), 3u);
        else
            EXPECT_EQ(names, (std::vector<std::string>{"album 01.wav", "album 02.wav", "album 03.wav"}));
    }

    JobsFixture f;
    f.AddSource("src1/a.wav", 1.0);
    f.AddSource("src2/a.wav", 2.0);
    f.Target("wav", f.Path("out"));
    f.existChoices = {-2};
    f.Convert();
    ASSERT_EQ(f.existTexts.size(), 1u);
    EXPECT_EQ(ProbeMs(f.Path("out/a.wav")), 1000);  // the first job's file stayed
}
