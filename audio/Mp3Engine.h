// The program's side of the MPEG-audio decoder plug-in: probes a file's format and
// length, decodes a file into a writer from a start position, and closes that writer
// from the hidden window "mp3decmsgwnd" at the end of the stream or when the writer
// refuses data.
//
// Every probe and every decode runs on a decoder instance and state of its own, so a
// probe (a list worker reading dropped files) never disturbs a running decode. Decodes
// for different readers run side by side (the jobs of a run); a reader's new decode
// replaces its earlier one. The decode's messages carry its number, so a late message
// of an older decode is ignored.
#pragma once
#include "platform/core/Window.h"
#include "platform/mp3dec/Mp3Dec.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class CMusic;

constexpr UINT MP3ENGINE_WM_EOF = MP3DEC_WM_EOF;  // 0x402, from the decoder
constexpr UINT MP3ENGINE_WM_REFUSED = WM_USER + 3;  // 0x403, the writer refused data
constexpr int MP3ENGINE_CAN_WRITE = 32768;           // bytes granted per can-write

// The hidden window: runs the host's procedure for every message posted to Handle().
class IMp3EngineWindow {
public:
    virtual ~IMp3EngineWindow() = default;
    virtual HWND Handle() const = 0;
};
using Mp3EngineWindowProc = std::function<void(const MSG&)>;
using Mp3EngineWindowMaker = std::function<std::unique_ptr<IMp3EngineWindow>(Mp3EngineWindowProc proc)>;
using Mp3DecEntry = MP3DEC_DECODER_STRUCT* (*)();

// A window whose procedure runs on a thread the window owns.
std::unique_ptr<IMp3EngineWindow> MakeMp3EngineThreadWindow(Mp3EngineWindowProc proc);

class CMp3Engine {
public:
    // entry: the decoder's entry (nullptr: the library is missing). windowMaker: how the
    // hidden window is made (empty: MakeMp3EngineThreadWindow). waitMs bounds every wait.
    explicit CMp3Engine(Mp3DecEntry entry, Mp3EngineWindowMaker windowMaker = {}, int waitMs = 5000);
    ~CMp3Engine();  // stops a running decode (without closing its writer), then the window
    CMp3Engine(const CMp3Engine&) = delete;
    CMp3Engine& operator=(const CMp3Engine&) = delete;

    // Effective only before the first successful Init.
    void SetWindowMaker(Mp3EngineWindowMaker maker);
    bool Init();
    bool IsLoaded() const;
    HWND Window() const;

    // Fills target's sample rate, channels, bits, bit rate and length; no PCM is decoded.
    bool GetInfo(const char* path, CMusic* target);
    // Decodes path from startMs into writer, lengthMs of it (-1: to the real end); true
    // means PCM now flows to it and its CloseWriter will be called once: from the window,
    // or by TakeWriter's caller. A decode error marks reader (when given) before that.
    // The decode is reader's: one it had running is stopped first.
    bool Start(const char* path, int startMs, CMusic* writer, std::int64_t lengthMs = -1, CMusic* reader = nullptr);
    // Stops reader's running decode and waits until its thread has ended. Always true.
    bool Stop(CMusic* reader = nullptr);
    // Clears and returns the writer of reader's decode (nullptr when it was already closed).
    CMusic* TakeWriter(CMusic* reader = nullptr);
    // Forgets reader's decode (stopped first): its decoder goes with it.
    void Release(CMusic* reader);

    struct Session;

private:
    std::shared_ptr<Session> NewSession();
    std::shared_ptr<Session> Current(WPARAM id);
    void WindowProc(const MSG& msg);

    Mp3DecEntry m_entry;
    Mp3EngineWindowMaker m_windowMaker;
    const int m_waitMs;
    mutable std::mutex m_mutex;
    bool m_loaded = false;
    bool m_closing = false;
    std::unique_ptr<IMp3EngineWindow> m_window;
    HWND m_hwnd = 0;
    std::map<CMusic*, std::shared_ptr<Session>> m_current;  // the running decode of each reader
    WPARAM m_nextId = 1;
};

// The process's host, used by the functions below; `engine` replaces it (nullptr: the
// default one, bound to this program's decoder). Returns the one in use before.
CMp3Engine* SetMp3Engine(CMp3Engine* engine);
CMp3Engine& TheMp3Engine();
// The application installs a window on its GUI thread before the first InitMp3Engine.
void SetMp3EngineWindowMaker(Mp3EngineWindowMaker maker);

bool InitMp3Engine();
bool IsMp3EngineLoaded();
bool GetMp3EngineInfo(const char* path, CMusic* target);
bool StartMp3Engine(const char* path, int startMs, CMusic* writer, std::int64_t lengthMs = -1,
                    CMusic* reader = nullptr);
bool StopMp3Engine(CMusic* reader = nullptr);
CMusic* TakeMp3EngineWriter(CMusic* reader = nullptr);
void ReleaseMp3EngineDecode(CMusic* reader);
