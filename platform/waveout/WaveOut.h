// Waveform audio output: queue PCM buffers to a sound device and get each one back,
// by a message to a window, once it has been heard.
//
// What a caller may rely on:
// - waveOutOpen plays on the ALSA device named by the environment variable AUDIODEV
//   ("default" when unset); the device plays on a thread of its own.
// - A buffer must be prepared before it is written. Written buffers play in order.
//   While queued, a buffer belongs to the device; once it has been heard, or dropped
//   by waveOutReset, the device posts MM_WOM_DONE to the notify window with wParam =
//   the device handle and lParam = the WAVEHDR*, and never touches it again. The
//   receiver unprepares it (the device may be closed by then) and frees it.
// - waveOutReset silences the device at once; every queued buffer's MM_WOM_DONE has
//   been posted when it returns.
// - waveOutClose refuses (WAVERR_STILLPLAYING) while buffers are queued; on success
//   every MM_WOM_DONE has been posted and the device's thread has ended.
// - Buffers hold whole sample frames; a trailing part of a frame is not played.
// - A device that fails while playing returns its buffers and refuses later writes.
#pragma once
#include "platform/core/Types.h"
#include "platform/core/WaveFormat.h"

#include <cstdint>

using MMRESULT = UINT;
// Handle of an open device; ids are never reused, so a stale one is merely invalid.
using HWAVEOUT = std::uint64_t;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT WAVERR_SYNC = 35;

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;  // the one device there is: AUDIODEV
constexpr DWORD CALLBACK_WINDOW = 0x00010000;
constexpr DWORD WAVE_ALLOWSYNC = 0x0002;

constexpr UINT MM_WOM_DONE = 0x3BD;  // wParam: HWAVEOUT, lParam: WAVEHDR*

constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_INQUEUE = 0x10;

struct WAVEHDR {
    char* lpData = nullptr;
    DWORD dwBufferLength = 0;
    DWORD dwFlags = 0;
    std::uintptr_t dwUser = 0;  // the caller's own
};

// deviceId must be WAVE_MAPPER; flags CALLBACK_WINDOW (WAVE_ALLOWSYNC is accepted and
// changes nothing). PCM of 8 (unsigned), 16, 24 or 32 bits, 1 or 2 channels.
MMRESULT waveOutOpen(HWAVEOUT* out, UINT deviceId, const WAVEFORMATEX* format, HWND notifyWnd, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header);
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header);
MMRESULT waveOutReset(HWAVEOUT device);
MMRESULT waveOutClose(HWAVEOUT device);
