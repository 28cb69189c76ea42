/*
 * Drives an MP3 decoder that reports back through callbacks, either to probe a file's format or to
 * push PCM into a CMusic writer. Each probe or decode has its own Session, which owns one decoder
 * and is found again from the callbacks through pHost. The calling thread starts the decoder and
 * waits for a hand-shake callback; the decoding thread then feeds the writer, and end of stream or
 * refusal comes back as a window message whose handler closes the writer. Running decodes are kept
 * by reader in a map under m_mutex. Init has to succeed before a session can be made.
 */
#include "audio/Mp3Engine.h"

#include "audio/Music.h"
#include "audio/RangeEnd.h"
#include "platform/core/TextFormat.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <utility>

// The state of one probe or one decode, reached from the decoder's callbacks.
struct CMp3Engine::Session {
    // Travels as wParam in the window messages, so a late message of an older decode can be told
    // from the current one.
    WPARAM id = 0;
    HWND hwnd = 0;
    MP3DEC_DECODER_STRUCT* dec = nullptr;
    MP3DEC_OUTPUT_STRUCT out{};

    // Set from the beginning, so nothing reaches the writer during start and seek; Start clears it
    // as its last step.
    std::atomic<bool> refused{true};  // while set, can-write answers 0 and no PCM is passed on
    // Taken with exchange, so either the window handler or TakeWriter gets the pointer, not both.
    std::atomic<CMusic*> writer{nullptr};
    CMusic* reader = nullptr;         // the decode's source object, marked at a decode error
    std::int64_t rangeMs = -1;        // what the decode delivers from its start; -1: to the end
    CRangeEnd end;                    // decoding thread only
    CMusic* target = nullptr;         // the probe's target
    std::atomic<bool> learned{false}; // the probe got a sample rate and channel count
    std::atomic<int> rate{0}, channels{0}, bits{0};
    std::atomic<std::int64_t> bytesPassed{0};
    std::atomic<int> timeBase{0};

    // Two auto-reset signals: any hand-shake call (can-write or flush), and flush alone.
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
    bool flushed = false;

    std::mutex stopMutex;  // Stop may come from the window and from a caller at once

    // The decoder holds pointers to this object and to out, so it must be stopped and quit before
    // the members go.
    ~Session()
    {
        if (dec) {
            dec->Stop(dec);
            dec->Quit(dec);
        }
    }
    // A flush raises both flags, a can-write only signalled; a flush still pending is kept.
    void Signal(bool flush)
    {
        {
            std::lock_guard lock(mutex);
            signalled = true;
            flushed = flushed || flush;
        }
        cv.notify_all();
    }
    void Reset()
    {
        std::lock_guard lock(mutex);
        signalled = flushed = false;
    }
    // A signal that came before the call counts too, hence the Reset before each step to be
    // awaited. Success clears both flags, a timeout leaves them.
    bool Wait(int ms, bool forFlush)
    {
        std::unique_lock lock(mutex);
        bool& flag = forFlush ? flushed : signalled;
        if (!cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return flag; }))
            return false;
        signalled = flushed = false;
        return true;
    }
    void StopDecoder()
    {
        std::lock_guard lock(stopMutex);
        dec->Stop(dec);
    }
};

namespace {

using Session = CMp3Engine::Session;

Session* Of(MP3DEC_OUTPUT_STRUCT* out) { return static_cast<Session*>(out->pHost); }

int OutOpen(MP3DEC_OUTPUT_STRUCT* out, int sampleRate, int channels, int bits, int, int)
{
    Session* s = Of(out);
    s->rate = sampleRate;
    s->channels = channels;
    s->bits = bits;
    s->bytesPassed = 0;
    s->timeBase = 0;
    // The range can be set up only here, because the sample rate is not known earlier.
    s->end = CRangeEnd(s->rangeMs, sampleRate);
    if (s->target)
        s->target->m_music.format.nBitsPerSample = bits;
    return 0;
}

int OutWrite(MP3DEC_OUTPUT_STRUCT* out, const char* buffer, int bytes)
{
    if (!buffer)
        return 0;
    Session* s = Of(out);
    if (bytes > 0) {
        CMusic* w = s->writer.load();
        if (w && !s->refused.load()) {
            // The last argument is the size of one sample frame: 16-bit stereo gives 2 * (16 / 8)
            // = 4 bytes.
            std::uint64_t n = s->end.Take(static_cast<std::uint64_t>(bytes), s->channels.load() * (s->bits.load() / 8));
            // The end of the range stops the decode as a refusal does.
            if ((n > 0 && !w->WriteSamples(buffer, n)) || s->end.Reached()) {
                // Set before posting, so later blocks are dropped and an end-of-stream message is
                // ignored. The decoder is stopped by the message's handler, since stopping waits
                // for the very thread that runs this callback.
                s->refused = true;
                PostMessage(s->hwnd, MP3ENGINE_WM_REFUSED, s->id, 0);
            }
        }
        // Counts the whole block, even what was cut off or dropped: OutTime follows the decoder,
        // not the writer.
        s->bytesPassed += bytes;
    }
    return 0;
}

int OutCanWrite(MP3DEC_OUTPUT_STRUCT* out)
{
    Session* s = Of(out);
    // Read before signalling: a caller woken by this signal may clear the flag, and
    // this answer must still belong to the state the caller was waiting in.
    bool refused = s->refused.load();
    s->Signal(false);
    return refused ? 0 : MP3ENGINE_CAN_WRITE;
}

void OutFlush(MP3DEC_OUTPUT_STRUCT* out, int ms)
{
    Session* s = Of(out);
    s->timeBase = ms;
    s->Signal(true);
}

// Position in ms since the last flush, plus that flush's time. At 44100 Hz, 16-bit stereo, r is
// 88200; 176400 bytes give 2 * 1000 + 0 = 2000, halved for two bytes per sample to 1000 ms.
// Dividing before multiplying keeps large byte counts from overflowing.
int OutTime(MP3DEC_OUTPUT_STRUCT* out)
{
    Session* s = Of(out);
    std::int64_t r = static_cast<std::int64_t>(s->rate.load()) * s->channels.load();
    // Before OutOpen the rate is 0 and would be a divisor.
    if (r <= 0)
        return s->timeBase;
    std::int64_t bytes = s->bytesPassed.load();
    std::int64_t ms = bytes / r * 1000 + bytes % r * 1000 / r;
    ms /= std::max(1, s->bits.load() / 8);
    return static_cast<int>(std::min<std::int64_t>(ms + s->timeBase.load(), INT32_MAX));
}

// Matters to probes only, as a decode has no target. The rate is the one OutOpen stored, so a
// report that comes before it leaves learned false.
void FormatReport(MP3DEC_DECODER_STRUCT* dec, int kbps, int, int channels, int)
{
    Session* s = static_cast<Session*>(dec->pHost);
    if (kbps <= 0 || !s->target)
        return;
    MUSIC_FORMAT& f = s->target->m_music.format;
    f.nChannels = channels;
    f.nSampleRate = s->rate;
    f.nBitrate = kbps;
    s->learned = s->rate.load() > 0 && channels > 0;
}

void DecodeError(MP3DEC_DECODER_STRUCT* dec, const char* text)
{
    Session* s = static_cast<Session*>(dec->pHost);
    if (s->reader)
        s->reader->ShowReadError(FormatText("Decoding error (%s), the file is probably damaged.", text ? text : ""));
}

// Copied into each session, which then sets its own pHost. No sound is played, so the device calls
// do nothing.
const MP3DEC_OUTPUT_STRUCT kOutputTemplate = {
    16, "Hello", 33, 0, nullptr,
    [](MP3DEC_OUTPUT_STRUCT*, HWND) {},  // configure
    [](MP3DEC_OUTPUT_STRUCT*, HWND) {},  // about
    [](MP3DEC_OUTPUT_STRUCT*) {},        // init
    [](MP3DEC_OUTPUT_STRUCT*) {},        // quit
    OutOpen,
    [](MP3DEC_OUTPUT_STRUCT*) {},        // close
    OutWrite,
    OutCanWrite,
    [](MP3DEC_OUTPUT_STRUCT*) { return 0; },       // is playing
    [](MP3DEC_OUTPUT_STRUCT*, int) { return 0; },  // pause
    [](MP3DEC_OUTPUT_STRUCT*, int) {},             // volume
    [](MP3DEC_OUTPUT_STRUCT*, int) {},             // pan
    OutFlush,
    OutTime,
    OutTime,
    nullptr,
};

class CThreadWindow : public IMp3EngineWindow {
public:
    explicit CThreadWindow(Mp3EngineWindowProc proc) : m_thread(std::move(proc)) {}
    HWND Handle() const override { return m_thread.Handle(); }
private:
    CMessageThread m_thread;
};

}  // namespace

std::unique_ptr<IMp3EngineWindow> MakeMp3EngineThreadWindow(Mp3EngineWindowProc proc)
{
    return std::make_unique<CThreadWindow>(std::move(proc));
}

CMp3Engine::CMp3Engine(Mp3DecEntry entry, Mp3EngineWindowMaker windowMaker, int waitMs)
    : m_entry(entry), m_windowMaker(std::move(windowMaker)), m_waitMs(waitMs)
{
}

// m_closing bars new sessions and makes Current return null. Decoders are stopped outside the
// lock, because the window procedure needs m_mutex too. The window goes before the other members,
// as its procedure uses this object.
CMp3Engine::~CMp3Engine()
{
    std::map<CMusic*, std::shared_ptr<Session>> running;
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        running.swap(m_current);
    }
    for (auto& [reader, s] : running)
        s->StopDecoder();
    m_window.reset();
}

void CMp3Engine::SetWindowMaker(Mp3EngineWindowMaker maker)
{
    std::lock_guard lock(m_mutex);
    // Once the window exists a new maker would have no effect, so it is ignored.
    if (!m_loaded)
        m_windowMaker = std::move(maker);
}

bool CMp3Engine::Init()
{
    std::lock_guard lock(m_mutex);
    if (m_loaded)
        return true;
    if (!m_entry)
        return false;
    MP3DEC_DECODER_STRUCT* dec = m_entry();
    if (!dec)
        return false;
    // This instance only proves that the entry point delivers a decoder; each session gets its
    // own.
    dec->Quit(dec);
    auto proc = [this](const MSG& msg) { WindowProc(msg); };
    m_window = m_windowMaker ? m_windowMaker(proc) : MakeMp3EngineThreadWindow(proc);
    if (!m_window || !m_window->Handle()) {
        m_window.reset();
        return false;
    }
    m_hwnd = m_window->Handle();
    m_loaded = true;
    return true;
}

bool CMp3Engine::IsLoaded() const
{
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

HWND CMp3Engine::Window() const
{
    std::lock_guard lock(m_mutex);
    return m_hwnd;
}

std::shared_ptr<Session> CMp3Engine::NewSession()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_loaded || m_closing)
            return nullptr;
    }
    MP3DEC_DECODER_STRUCT* dec = m_entry();
    if (!dec)
        return nullptr;
    auto s = std::make_shared<Session>();
    s->dec = dec;
    {
        std::lock_guard lock(m_mutex);
        s->id = m_nextId++;
        s->hwnd = m_hwnd;
    }
    // The decoder keeps raw pointers into the session, so the session stays at one heap address
    // and is handed around by shared_ptr.
    s->out = kOutputTemplate;
    s->out.pHost = s.get();
    dec->hNotifyWnd = s->hwnd;
    dec->nNotifyTag = s->id;
    dec->hInstance = nullptr;
    dec->pHost = s.get();
    // Stubs, so that the decoder finds a function behind each of these pointers.
    dec->VisInit = [](int, int) {};
    dec->VisDeInit = [] {};
    dec->VisAddPcm = [](void*, int, int, int) {};
    dec->VisGetMode = [] { return 0; };
    dec->VisAdd = [](void*, int, int) {};
    dec->VisAddPcm2 = [](void*, int, int, int) {};
    dec->VisGetMode2 = [](int*, int*) { return 0; };
    dec->VisAdd2 = [](void*, int) {};
    dec->VisSetInfo = [](int, int) {};
    dec->EffectIsActive = [] { return 0; };
    dec->EffectDoSamples = [](short*, int, int, int, int) { return 0; };
    dec->FormatReport = FormatReport;
    dec->DecodeError = DecodeError;
    dec->pOutput = &s->out;
    // Comes last, when the decoder can already use every field set above.
    dec->Init(dec);
    return s;
}

// Searches by id because a message does not carry the reader. The shared_ptr keeps the session
// alive while the message is handled, even if Release drops it meanwhile.
std::shared_ptr<Session> CMp3Engine::Current(WPARAM id)
{
    std::lock_guard lock(m_mutex);
    if (m_closing)
        return nullptr;
    for (auto& [reader, s] : m_current)
        if (s->id == id)
            return s;
    return nullptr;
}

// A probe stays out of m_current and never clears refused, so its decoder is told 0 at can-write
// and no PCM is passed on. The session ends with this call.
bool CMp3Engine::GetInfo(const char* path, CMusic* target)
{
    std::shared_ptr<Session> s = NewSession();
    if (!s)
        return false;
    s->target = target;
    s->Reset();
    // A start without a thread has still probed the file on this one.
    if (s->dec->Start(s->dec, path ? path : "") != 0 && !s->learned.load())
        return false;
    bool ok = s->Wait(m_waitMs, false);
    int length = ok ? s->dec->GetLength(s->dec) : -1;
    s->StopDecoder();  // also when the wait ran out: no decoder is left behind
    // Without a rate or channel count the item would be listed as 0 Hz.
    ok = ok && length >= 0 && s->learned.load();
    if (ok && target)
        target->m_music.format.llLengthMs = length;
    return ok;
}

// Returns true only when the decoder is running at startMs and PCM may flow. A lengthMs of -1
// decodes to the end.
bool CMp3Engine::Start(const char* path, int startMs, CMusic* writer, std::int64_t lengthMs, CMusic* reader)
{
    std::shared_ptr<Session> s = NewSession();
    if (!s)
        return false;
    s->writer = writer;
    s->reader = reader;
    s->rangeMs = lengthMs;
    std::shared_ptr<Session> previous;
    {
        std::lock_guard lock(m_mutex);
        // The new session takes the reader's place before the old one is stopped, so late messages
        // of the old decode no longer find a session.
        previous = std::exchange(m_current[reader], s);
    }
    if (previous)
        previous->StopDecoder();

    s->Reset();
    bool ok = s->dec->Start(s->dec, path ? path : "") == 0 && s->Wait(m_waitMs, false);
    if (ok && startMs > 0) {
        // Clears signals from before the seek. The wait is for a flush alone, since can-write
        // calls go on meanwhile and would end it too early.
        s->Reset();
        s->dec->Seek(s->dec, startMs);
        ok = s->Wait(m_waitMs, true);
    }
    if (!ok) {
        // The writer is detached but not closed, so after a failed start it is still the caller's.
        s->writer = nullptr;
        s->StopDecoder();
        std::lock_guard lock(m_mutex);
        // Another Start for the same reader may have replaced this session; its entry must stay.
        if (auto it = m_current.find(reader); it != m_current.end() && it->second == s)
            m_current.erase(it);
        return false;
    }
    // Only now, after the seek, so samples from before startMs never reach the writer.
    s->refused = false;
    return true;
}

// The session stays in the map with its writer, which TakeWriter can still fetch. True also when
// there was nothing to stop.
bool CMp3Engine::Stop(CMusic* reader)
{
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_current.find(reader); it != m_current.end())
            s = it->second;
    }
    if (s)
        s->StopDecoder();
    return true;
}

// Null when there is no decode or the window handler has already taken the writer.
CMusic* CMp3Engine::TakeWriter(CMusic* reader)
{
    std::lock_guard lock(m_mutex);
    auto it = m_current.find(reader);
    return it != m_current.end() ? it->second->writer.exchange(nullptr) : nullptr;
}

// Forgets the decode without closing its writer; a caller who still needs it calls TakeWriter
// first.
void CMp3Engine::Release(CMusic* reader)
{
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_current.find(reader);
        if (it == m_current.end())
            return;
        s = std::move(it->second);
        m_current.erase(it);
    }
    s->writer = nullptr;
    s->StopDecoder();
}

void CMp3Engine::WindowProc(const MSG& msg)
{
    if (msg.message != MP3ENGINE_WM_EOF && msg.message != MP3ENGINE_WM_REFUSED)
        return;
    std::shared_ptr<Session> s = Current(msg.wParam);
    if (!s)
        return;  // a message of an earlier decode, or of a probe
    if (msg.message == MP3ENGINE_WM_EOF && s->refused.load())
        return;  // the writer refused, or the start has not completed
    // After a refusal the decoding thread has ended before the writer closes; at the end
    // of a stream it ends by itself (and is joined by the next start or stop).
    if (msg.message == MP3ENGINE_WM_REFUSED)
        s->StopDecoder();
    // The exchange makes sure the writer is closed once, even if both messages arrive.
    if (CMusic* w = s->writer.exchange(nullptr))
        w->CloseWriter();
}

namespace {
// Null means the default engine is used.
std::atomic<CMp3Engine*> g_engine{nullptr};

CMp3Engine& DefaultEngine()
{
    // Built at first use; the constructor only stores its arguments, and the decoder is first
    // called in Init.
    static CMp3Engine engine(&mp3dec);
    return engine;
}
}  // namespace

// Returns the engine set before, or null, so the caller can put it back. Ownership stays with the
// caller.
CMp3Engine* SetMp3Engine(CMp3Engine* engine) { return g_engine.exchange(engine); }

CMp3Engine& TheMp3Engine()
{
    CMp3Engine* e = g_engine.load();
    return e ? *e : DefaultEngine();
}

void SetMp3EngineWindowMaker(Mp3EngineWindowMaker maker) { TheMp3Engine().SetWindowMaker(std::move(maker)); }
bool InitMp3Engine() { return TheMp3Engine().Init(); }
bool IsMp3EngineLoaded() { return TheMp3Engine().IsLoaded(); }
bool GetMp3EngineInfo(const char* path, CMusic* target) { return TheMp3Engine().GetInfo(path, target); }
bool StartMp3Engine(const char* path, int startMs, CMusic* writer, std::int64_t lengthMs, CMusic* reader)
{
    return TheMp3Engine().Start(path, startMs, writer, lengthMs, reader);
}
bool StopMp3Engine(CMusic* reader) { return TheMp3Engine().Stop(reader); }
CMusic* TakeMp3EngineWriter(CMusic* reader) { return TheMp3Engine().TakeWriter(reader); }
void ReleaseMp3EngineDecode(CMusic* reader) { TheMp3Engine().Release(reader); }
