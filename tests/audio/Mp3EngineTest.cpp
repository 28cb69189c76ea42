// The decoder host's hand-shake, pinned with a scripted decoder and a window whose
// messages the test pumps itself (as a GUI thread would).
#include "audio/Mp3Engine.h"
#include "audio/Mp3Music.h"
#include "tests/audio/Mp3TestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// What the next decoders do, and what they saw.
struct FakeDecoder {
    MP3DEC_DECODER_STRUCT rec{};
    // Script.
    int startResult = 0;
    bool handshake = true;  // Start calls Open, FormatReport and CanWrite, as a decoder does before writing
    int kbps = 128, rate = 44100, channels = 2;
    int length = 2500;
    bool flushOnSeek = true;
    // Runs inside the decoder's Start, after the handshake if there is one, so it acts before the
    // host has had Start's result.
    std::function<void(FakeDecoder&)> onStart;
    // Record.
    int starts = 0, stops = 0, seeks = 0, lastSeek = -1;
    bool quit = false;
    std::vector<int> canWriteAnswers;

    MP3DEC_OUTPUT_STRUCT* out() { return rec.pOutput; }
    int CanWrite()
    {
        int n = out()->CanWrite(out());
        canWriteAnswers.push_back(n);
        return n;
    }
    int Write(const std::string& pcm) { return out()->Write(out(), pcm.data(), static_cast<int>(pcm.size())); }
    void PostEof() { PostMessage(rec.hNotifyWnd, MP3ENGINE_WM_EOF, rec.nNotifyTag, 0); }
};

// Template for the decoders to come: FakeEntry copies from it when called, so a change here does
// not reach a decoder already made.
FakeDecoder g_script;
// Owns the fakes through pointers, so references from Last() and the records handed to the host
// stay valid when the vector grows. Quit just sets a flag, which leaves the fake here to be
// examined until the list is cleared.
std::vector<std::unique_ptr<FakeDecoder>> g_decoders;
bool g_entryFails = false;

FakeDecoder& Of(MP3DEC_DECODER_STRUCT* r) { return *static_cast<FakeDecoder*>(r->pDecoder); }

// The script fields are copied one by one, so the counters and the record start fresh. A field
// added to the script has to be copied here as well, or new decoders ignore it.
MP3DEC_DECODER_STRUCT* FakeEntry()
{
    if (g_entryFails)
        return nullptr;
    auto d = std::make_unique<FakeDecoder>();
    d->startResult = g_script.startResult;
    d->handshake = g_script.handshake;
    d->kbps = g_script.kbps;
    d->rate = g_script.rate;
    d->channels = g_script.channels;
    d->length = g_script.length;
    d->flushOnSeek = g_script.flushOnSeek;
    d->onStart = g_script.onStart;
    d->rec.pDecoder = d.get();
    d->rec.Init = [](MP3DEC_DECODER_STRUCT*) {};
    d->rec.Quit = [](MP3DEC_DECODER_STRUCT* r) { Of(r).quit = true; };
    d->rec.Start = [](MP3DEC_DECODER_STRUCT* r, const char*) {
        FakeDecoder& f = Of(r);
        ++f.starts;
        // A refused start returns before Open, so the host gets neither a format nor a CanWrite
        // call from it.
        if (f.startResult != 0)
            return f.startResult;
        if (f.handshake) {
            f.out()->Open(f.out(), f.rate, f.channels, 16, -1, -1);
            r->FormatReport(r, f.kbps, f.rate, f.channels, 1);
            f.CanWrite();
        }
        if (f.onStart)
            f.onStart(f);
        return 0;
    };
    d->rec.Stop = [](MP3DEC_DECODER_STRUCT* r) { ++Of(r).stops; };
    d->rec.GetLength = [](MP3DEC_DECODER_STRUCT* r) { return Of(r).length; };
    d->rec.Seek = [](MP3DEC_DECODER_STRUCT* r, int ms) {
        FakeDecoder& f = Of(r);
        ++f.seeks;
        f.lastSeek = ms;
        // The flush comes back before Seek returns. Without it the host's wait for the seek runs
        // out, which the row "seek never flushed" needs.
        if (f.flushOnSeek)
            f.out()->Flush(f.out(), ms);
    };
    g_decoders.push_back(std::move(d));
    return &g_decoders.back()->rec;
}

// The hidden window, pumped by the test.
class CPumpedWindow : public IMp3EngineWindow, public IMessageTarget {
public:
    explicit CPumpedWindow(Mp3EngineWindowProc proc) : m_proc(std::move(proc)) { m_hwnd = RegisterMessageTarget(this); }
    ~CPumpedWindow() override { UnregisterMessageTarget(m_hwnd); }
    HWND Handle() const override { return m_hwnd; }
    void Post(const MSG& msg) override { m_queue.Push(msg); }
    // Handles messages on the test's thread until the queue is empty, those a handler posts
    // meanwhile included, and returns how many there were. The zero wait lets an empty queue end
    // the loop at once.
    int Pump()
    {
        int n = 0;
        while (auto m = m_queue.Pop(std::chrono::milliseconds(0))) {
            m_proc(*m);
            ++n;
        }
        return n;
    }
private:
    Mp3EngineWindowProc m_proc;
    CMessageQueue m_queue;
    HWND m_hwnd = 0;
};

class Mp3EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_script = FakeDecoder{};
        g_decoders.clear();
        g_entryFails = false;
        engine = std::make_unique<CMp3Engine>(
            &FakeEntry,
            [this](Mp3EngineWindowProc proc) {
                auto w = std::make_unique<CPumpedWindow>(std::move(proc));
                // The engine gets ownership of the window; the fixture keeps a bare pointer for
                // pumping, which must not be used after the engine is gone.
                window = w.get();
                return w;
            },
            50);
        ASSERT_TRUE(engine->Init());
        g_decoders.clear();  // the one Init made to check the library
    }
    void TearDown() override
    {
        // The engine goes first, since it may still hold records that live inside the fakes.
        engine.reset();
        g_decoders.clear();
    }
    FakeDecoder& Last() { return *g_decoders.back(); }

    // A writer that reports to a recording target, so refusal and finishing are visible.
    std::unique_ptr<CCaptureWriter> Writer(std::int64_t lengthMs = 0)
    {
        auto w = std::make_unique<CCaptureWriter>();
        // 1,000 samples a second, one channel and 8 bits make one byte a millisecond, so lengthMs
        // is also a byte count: Writer(1000) wants 1,000 bytes. The tests that leave it at 0
        // expect no refusal.
        w->m_music.format.nSampleRate = 1000;
        w->m_music.format.nChannels = 1;
        w->m_music.format.nBitsPerSample = 8;
        w->m_music.format.llLengthMs = lengthMs;  // bytes it accepts before refusing
        w->m_hNotifyWnd = target.Handle();
        w->InitWriter();
        return w;
    }

    std::unique_ptr<CMp3Engine> engine;
    CPumpedWindow* window = nullptr;
    CRecordingTarget target;
};

TEST_F(Mp3EngineTest, ProbeLearnsTheFormatWithoutDeliveringPcm)
{
    g_script.rate = 22050;
    g_script.channels = 1;
    g_script.kbps = 64;
    g_script.length = 1234;
    g_script.onStart = [](FakeDecoder& f) {
        f.CanWrite();
        f.Write(std::string(4096, 'x'));  // a decoder that writes anyway reaches nobody
    };
    // Hides the fixture's recording target of the same name; here it is just the object whose
    // format the probe fills in.
    CCaptureWriter target;
    ASSERT_TRUE(engine->GetInfo("a.mp3", &target));
    const MUSIC_FORMAT& fmt = target.m_music.format;
    EXPECT_EQ(fmt.nSampleRate, 22050);
    EXPECT_EQ(fmt.nChannels, 1);
    EXPECT_EQ(fmt.nBitrate, 64);
    EXPECT_EQ(fmt.nBitsPerSample, 16);
    EXPECT_EQ(fmt.llLengthMs, 1234);
    FakeDecoder& d = Last();
    // One 0 answers the handshake's question and the other the one from onStart, so the probe
    // refuses PCM throughout.
    EXPECT_EQ(d.canWriteAnswers, (std::vector<int>{0, 0}));
    EXPECT_GE(d.stops, 1);
    EXPECT_TRUE(d.quit);
    EXPECT_EQ(target.Writes(), 0);
    // A probe must leave no message behind, since a stray one would be handled later, among those
    // of a decode.
    EXPECT_EQ(window->Pump(), 0);
}

TEST_F(Mp3EngineTest, FailedProbesStopTheDecoder)
{
    // The first row fails in Start itself, so its handshake does not run. The second starts but
    // says nothing. The last two complete the handshake and fail on a value they report.
    struct Case {
        const char* name;
        int startResult;
        bool handshake;
        int kbps;
        int length;
    } cases[] = {
        {"start refused", -1, true, 128, 1000},
        {"no signal before the time-out", 0, false, 128, 1000},
        {"negative length", 0, true, 128, -1},
        {"no bit rate, so no rate or channels learned", 0, true, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_script = FakeDecoder{};
        g_script.startResult = c.startResult;
        g_script.handshake = c.handshake;
        g_script.kbps = c.kbps;
        g_script.length = c.length;
        CCaptureWriter target;
        EXPECT_FALSE(engine->GetInfo("a.mp3", &target));
        // Holds for the refused row too: a probe stops its decoder whether or not Start succeeded.
        EXPECT_GE(Last().stops, 1);
        EXPECT_TRUE(Last().quit);
    }
}

TEST_F(Mp3EngineTest, StartSeeksOnlyForAPositiveStartAndWaitsForTheFlush)
{
    // Zero and negative starts both mean the beginning of the file and must not cause a Seek. The
    // 1,500 is passed on unchanged, and its flush has to arrive before Start may succeed.
    struct Case {
        int startMs;
        int expectedSeeks;
    } cases[] = {{0, 0}, {-500, 0}, {1500, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startMs);
        auto w = Writer();
        ASSERT_TRUE(engine->Start("a.mp3", c.startMs, w.get()));
        FakeDecoder& d = Last();
        EXPECT_EQ(d.seeks, c.expectedSeeks);
        if (c.expectedSeeks) {
            EXPECT_EQ(d.lastSeek, c.startMs);
        }
        EXPECT_EQ(d.canWriteAnswers.front(), 0);  // refused until the start completed
        EXPECT_EQ(d.CanWrite(), MP3ENGINE_CAN_WRITE);
        EXPECT_EQ(engine->Stop(), true);
        // Stop leaves the writer with the engine. Taking it back here also means the engine has
        // given it up before w is destroyed at the end of the round.
        EXPECT_EQ(engine->TakeWriter(), w.get());
    }
}

TEST_F(Mp3EngineTest, FailedStartStopsTheDecoderAndForgetsTheWriter)
{
    // Three places where a start can break off: in the decoder's Start, in the wait for its first
    // signal, and in the wait for the flush after Seek. The last row needs a positive start, 700,
    // because no Seek is made otherwise.
    struct Case {
        const char* name;
        int startResult;
        bool handshake;
        bool flushOnSeek;
        int startMs;
    } cases[] = {
        {"start refused", -1, true, true, 0},
        {"no signal before the time-out", 0, false, true, 0},
        {"seek never flushed", 0, true, false, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_script = FakeDecoder{};
        g_script.startResult = c.startResult;
        g_script.handshake = c.handshake;
        g_script.flushOnSeek = c.flushOnSeek;
        auto w = Writer();
        EXPECT_FALSE(engine->Start("a.mp3", c.startMs, w.get()));
        // Asked just of decoders whose Start succeeded; for a refused one the test leaves open
        // whether Stop is called.
        if (c.startResult == 0) {
            EXPECT_GE(Last().stops, 1);
        }
        EXPECT_EQ(engine->TakeWriter(), nullptr);
        // Pumped before the check, so that a message posted during the failed start has had its
        // effect by then.
        window->Pump();
        EXPECT_EQ(w->Closes(), 0);  // a failed start never closes the writer
    }
}

TEST_F(Mp3EngineTest, PcmFlowsToTheWriterAndTheEndOfStreamClosesItOnce)
{
    auto w = Writer();
    ASSERT_TRUE(engine->Start("a.mp3", 0, w.get()));
    FakeDecoder& d = Last();
    ASSERT_EQ(d.CanWrite(), MP3ENGINE_CAN_WRITE);
    d.Write("abcd");
    EXPECT_EQ(d.out()->Write(d.out(), nullptr, 100), 0);  // a null buffer counts nothing
    d.Write("ef");
    EXPECT_EQ(w->Data(), "abcdef");
    d.PostEof();
    // The second message finds the writer closed already, so the two together must give one close
    // and one WM_MUSIC_FINISHED.
    d.PostEof();
    window->Pump();
    EXPECT_EQ(w->Closes(), 1);
    EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 1);
    EXPECT_EQ(d.stops, 0);  // the decoder ends by itself at the end of a stream
}

TEST_F(Mp3EngineTest, EndOfStreamWhileWritesAreRefusedDoesNothing)
{
    auto w = Writer();
    // The decoder ends its stream while the start still waits.
    g_script.onStart = [this](FakeDecoder& f) {
        // The handshake's CanWrite has just been answered with 0, so this end of stream is handled
        // while writes are refused and has to be dropped.
        f.PostEof();
        window->Pump();
    };
    ASSERT_TRUE(engine->Start("a.mp3", 0, w.get()));
    window->Pump();
    EXPECT_EQ(w->Closes(), 0);
    EXPECT_EQ(engine->TakeWriter(), w.get());
}

TEST_F(Mp3EngineTest, RefusalStopsThenClosesAndASecondRefusalOnlyStopsAgain)
{
    auto w = Writer(1000);  // 1,000 bytes wanted
    ASSERT_TRUE(engine->Start("a.mp3", 0, w.get()));
    FakeDecoder& d = Last();
    ASSERT_EQ(d.CanWrite(), MP3ENGINE_CAN_WRITE);
    // One block that goes past the 1,000 bytes wanted. It is kept whole, hence the 1,200 below;
    // the limit shows in the next CanWrite.
    d.Write(std::string(1200, 'p'));
    EXPECT_EQ(d.CanWrite(), 0);  // no further PCM
    // Written in spite of the refusal. The size below stays 1,200 and not 1,300, so these bytes
    // must be dropped.
    d.Write(std::string(100, 'q'));
    d.PostEof();  // the decoder reached its end meanwhile
    window->Pump();
    EXPECT_EQ(d.stops, 1);
    EXPECT_EQ(w->Closes(), 1);
    EXPECT_EQ(w->Data().size(), 1200u);

    // A late refusal under the same tag. Stopping the decoder again is allowed, but a second close
    // would report the job finished twice.
    PostMessage(window->Handle(), MP3ENGINE_WM_REFUSED, d.rec.nNotifyTag, 0);
    window->Pump();
    EXPECT_EQ(d.stops, 2);
    EXPECT_EQ(w->Closes(), 1);
    EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 1);
}

TEST_F(Mp3EngineTest, MessagesOfAnEarlierDecodeAreIgnored)
{
    // Both starts leave out the reader argument, so they count as the same reader and the second
    // replaces the first.
    auto first = Writer();
    ASSERT_TRUE(engine->Start("a.mp3", 0, first.get()));
    FakeDecoder& a = Last();
    auto second = Writer();
    ASSERT_TRUE(engine->Start("b.mp3", 0, second.get()));
    FakeDecoder& b = Last();
    EXPECT_GE(a.stops, 1);  // the earlier decode was stopped
    // The stopped decoder still posts under its old tag, and that tag has to keep these two
    // messages away from b and its writer.
    a.PostEof();
    PostMessage(window->Handle(), MP3ENGINE_WM_REFUSED, a.rec.nNotifyTag, 0);
    window->Pump();
    EXPECT_EQ(second->Closes(), 0);
    EXPECT_EQ(b.stops, 0);
    b.PostEof();
    window->Pump();
    EXPECT_EQ(second->Closes(), 1);
    EXPECT_EQ(first->Closes(), 0);
}

// The jobs of a run decode side by side: each reader's decode is its own, and its new
// decode replaces only its own earlier one.
TEST_F(Mp3EngineTest, DecodesOfDifferentReadersRunSideBySide)
{
    // Used for their addresses alone, as the keys that tell one reader's decode from the other's.
    CCaptureWriter readerA, readerB;
    auto wa = Writer(), wb = Writer(), wa2 = Writer();
    ASSERT_TRUE(engine->Start("a.mp3", 0, wa.get(), -1, &readerA));
    FakeDecoder& a = Last();
    ASSERT_TRUE(engine->Start("b.mp3", 0, wb.get(), -1, &readerB));
    FakeDecoder& b = Last();
    EXPECT_EQ(a.stops, 0);
    EXPECT_EQ(a.CanWrite(), MP3ENGINE_CAN_WRITE);
    a.Write("aa");
    b.Write("bb");
    EXPECT_EQ(wa->Data(), "aa");
    EXPECT_EQ(wb->Data(), "bb");

    // Stopping and taking back one reader's writer leaves the other decode alone.
    engine->Stop(&readerA);
    EXPECT_EQ(a.stops, 1);
    EXPECT_EQ(engine->TakeWriter(&readerA), wa.get());
    EXPECT_EQ(b.stops, 0);
    b.PostEof();
    window->Pump();
    EXPECT_EQ(wb->Closes(), 1);
    EXPECT_EQ(wa->Closes(), 0);

    // A reader's next decode stops its earlier one only; releasing it lets its decoder go.
    ASSERT_TRUE(engine->Start("a2.mp3", 0, wa2.get(), -1, &readerA));
    FakeDecoder& a2 = Last();
    EXPECT_GE(a.stops, 2);
    EXPECT_EQ(b.quit, false);
    // Releases a decode that has not ended: Stop and Quit both have to come, and the end of stream
    // posted afterwards finds no writer to close.
    engine->Release(&readerA);
    EXPECT_GE(a2.stops, 1);
    EXPECT_TRUE(a2.quit);
    a2.PostEof();
    window->Pump();
    EXPECT_EQ(wa2->Closes(), 0);  // a released decode closes nothing
}

TEST_F(Mp3EngineTest, AProbeDuringADecodeLeavesTheDecodeRunning)
{
    auto w = Writer();
    ASSERT_TRUE(engine->Start("playing.mp3", 0, w.get()));
    FakeDecoder& playing = Last();
    CCaptureWriter probeTarget;
    ASSERT_TRUE(engine->GetInfo("dropped.mp3", &probeTarget));
    EXPECT_NE(&Last(), &playing);
    EXPECT_EQ(playing.stops, 0);
    EXPECT_EQ(playing.CanWrite(), MP3ENGINE_CAN_WRITE);
    playing.Write("pcm");
    EXPECT_EQ(w->Data(), "pcm");
}

TEST_F(Mp3EngineTest, OutputTimeCountsPassedPcmFromTheTimeBase)
{
    auto w = Writer();
    // The script makes the calls itself, since the built-in handshake would open the output before
    // the time base could be read.
    g_script.handshake = false;
    g_script.onStart = [](FakeDecoder& f) {
        f.out()->Flush(f.out(), 300);
        EXPECT_EQ(f.out()->GetOutputTime(f.out()), 300);  // before any open: the time base
        f.out()->Open(f.out(), 44100, 2, 16, -1, -1);
        f.rec.FormatReport(&f.rec, 128, 44100, 2, 1);
        f.CanWrite();
    };
    ASSERT_TRUE(engine->Start("a.mp3", 0, w.get()));
    FakeDecoder& d = Last();
    MP3DEC_OUTPUT_STRUCT* out = d.out();
    // The 300 set before Open no longer counts once the start is complete.
    EXPECT_EQ(out->GetOutputTime(out), 0);
    d.Write(std::string(44100 * 4, '\0'));  // one second
    EXPECT_EQ(out->GetOutputTime(out), 1000);
    out->Flush(out, 5000);
    // Flush moves the time base but keeps the count of PCM passed so far: 5,000, plus 1,000 from
    // before, plus 500 for these 88,200 bytes, gives 6,500.
    d.Write(std::string(44100 * 2, '\0'));
    EXPECT_EQ(out->GetWrittenTime(out), 6500);
    EXPECT_EQ(out->nVersion, 16);
    EXPECT_STREQ(out->szDescription, "Hello");
    EXPECT_EQ(out->nId, 33);
}

TEST(Mp3EngineLoad, AMissingLibraryFailsEveryOperation)
{
    CMp3Engine noLibrary(nullptr);
    EXPECT_FALSE(noLibrary.Init());
    g_entryFails = true;
    CMp3Engine noRecord(&FakeEntry);
    EXPECT_FALSE(noRecord.Init());
    // The entry point works again from here, yet both calls below must fail: an engine whose Init
    // failed stays unusable. Resetting the global also keeps it from reaching other tests.
    g_entryFails = false;
    CCaptureWriter w;
    EXPECT_FALSE(noRecord.GetInfo("a.mp3", &w));
    EXPECT_FALSE(noRecord.Start("a.mp3", 0, &w));

    // The format object reports each failure with its own text.
    CReportCatcher catcher;
    // CMp3Music uses the engine set here. The former one is put back before noLibrary goes out of
    // scope, and the checks in between are EXPECTs, so a failed one does not skip that.
    CMp3Engine* before = SetMp3Engine(&noLibrary);
    CMp3Music music("/music/a.mp3");
    EXPECT_FALSE(music.GetMusicInfo());
    EXPECT_FALSE(music.StartConvert(&w));
    EXPECT_FALSE(music.CancelConvert());
    SetMp3Engine(before);
    EXPECT_EQ(catcher.Texts(), (std::vector<std::string>{
                                 "InitMp3Engine Failed(Mp3Music::GetMusicInfo) - /music/a.mp3",
                                 "InitMp3Engine Failed(Mp3Music::StartConvert) - /music/a.mp3",
                                 "Enging Not Started(Mp3Music::CancelConvert) - /music/a.mp3",
                             }));
}

}  // namespace
