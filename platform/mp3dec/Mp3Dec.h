// The MPEG-audio decoder plug-in: two records of function pointers shared by the
// decoder and its host. The decoder hands out a decoder record, the host completes
// it and supplies an output record; the decoder decodes on a thread of its own and
// pushes 16-bit PCM through the output record.
//
// What a host may rely on: Start returns 0 when the file is open and decoding; the
// decoder calls Open and FormatReport before its first CanWrite; it calls CanWrite
// before each Write and waits while it answers 0; a Seek ends with a Flush call;
// GetLength answers in milliseconds (negative: unknown); Stop ends (joins) the
// decoding thread; a decode error goes to DecodeError before the end is posted; at
// the end of a stream, once CanWrite answers more than 0, it posts MP3DEC_WM_EOF to the notify window with wParam = nNotifyTag; a new Start
// may follow an end of stream.
// When no thread can be started, Start decodes on its caller's thread up to the first
// CanWrite (so Open and FormatReport have been called for a good file) and returns -1.
//
// Every callback gets its own record as first argument, so that one host can run
// several decodes at once and tell them apart (pHost is the host's own state).
#pragma once
#include "platform/core/Types.h"

constexpr UINT MP3DEC_WM_EOF = WM_USER + 2;  // posted by the decoder at the end of a stream

struct MP3DEC_OUTPUT_STRUCT {
    int nVersion;
    const char* szDescription;
    int nId;
    HWND hMainWindow;
    void* hInstance;
    void (*Configure)(MP3DEC_OUTPUT_STRUCT* self, HWND parent);
    void (*About)(MP3DEC_OUTPUT_STRUCT* self, HWND parent);
    void (*Init)(MP3DEC_OUTPUT_STRUCT* self);
    void (*Quit)(MP3DEC_OUTPUT_STRUCT* self);
    // (sample rate, channels, bits per sample, buffer ms, pre-buffer ms) -> 0 when ready
    int (*Open)(MP3DEC_OUTPUT_STRUCT* self, int sampleRate, int channels, int bitsPerSample, int bufferMs, int prebufferMs);
    void (*Close)(MP3DEC_OUTPUT_STRUCT* self);
    int (*Write)(MP3DEC_OUTPUT_STRUCT* self, const char* buffer, int bytes);
    int (*CanWrite)(MP3DEC_OUTPUT_STRUCT* self);  // bytes that may be written now; 0 = wait
    int (*IsPlaying)(MP3DEC_OUTPUT_STRUCT* self);
    int (*Pause)(MP3DEC_OUTPUT_STRUCT* self, int pause);
    void (*SetVolume)(MP3DEC_OUTPUT_STRUCT* self, int volume);
    void (*SetPan)(MP3DEC_OUTPUT_STRUCT* self, int pan);
    void (*Flush)(MP3DEC_OUTPUT_STRUCT* self, int ms);  // decoding continues from ms
    int (*GetOutputTime)(MP3DEC_OUTPUT_STRUCT* self);
    int (*GetWrittenTime)(MP3DEC_OUTPUT_STRUCT* self);
    void* pHost;
};

struct MP3DEC_DECODER_STRUCT {
    // Filled by the decoder.
    int nVersion;
    const char* szDescription;
    const char* szExtensions;  // "mp3;mp2;..." the decoder accepts
    void* pDecoder;            // the decoder's own state

    // Filled by the host.
    HWND hNotifyWnd;      // receives MP3DEC_WM_EOF
    WPARAM nNotifyTag;    // wParam of MP3DEC_WM_EOF
    void* hInstance;
    void* pHost;

    // The decoder's operations.
    void (*Init)(MP3DEC_DECODER_STRUCT* self);
    void (*Quit)(MP3DEC_DECODER_STRUCT* self);  // stops and releases the record
    int (*Start)(MP3DEC_DECODER_STRUCT* self, const char* path);
    void (*Stop)(MP3DEC_DECODER_STRUCT* self);
    int (*GetLength)(MP3DEC_DECODER_STRUCT* self);
    void (*Seek)(MP3DEC_DECODER_STRUCT* self, int ms);

    // Hooks for visual and sound-effect add-ons, filled by the host.
    void (*VisInit)(int maxLatencyMs, int sampleRate);
    void (*VisDeInit)();
    void (*VisAddPcm)(void* pcm, int channels, int bitsPerSample, int timestamp);
    int (*VisGetMode)();
    void (*VisAdd)(void* data, int timestamp, int csa);
    void (*VisAddPcm2)(void* pcm, int channels, int bitsPerSample, int timestamp);
    int (*VisGetMode2)(int* spectrumChannels, int* waveChannels);
    void (*VisAdd2)(void* data, int timestamp);
    void (*VisSetInfo)(int sampleRate, int channels);
    int (*EffectIsActive)();
    // Returns the number of samples after the effect.
    int (*EffectDoSamples)(short* samples, int frames, int bitsPerSample, int channels, int sampleRate);

    // (bit rate kbit/s, sample rate, channels, unused), filled by the host.
    void (*FormatReport)(MP3DEC_DECODER_STRUCT* self, int kbps, int sampleRate, int channels, int synched);
    MP3DEC_OUTPUT_STRUCT* pOutput;
    // Filled by the host, may be null: the decoder met damaged data (the text says what)
    // and went on past it. Called on the decoding thread, before the end of the stream
    // is posted, at most once per Start.
    void (*DecodeError)(MP3DEC_DECODER_STRUCT* self, const char* text);
};

// The decoder's entry: a new decoder record, released by its Quit; nullptr on failure.
extern "C" MP3DEC_DECODER_STRUCT* mp3dec();
