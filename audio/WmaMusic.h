// CWmaMusic: Windows Media files. Reads the audio of wma, wmv and asf files through
// the runtime's asynchronous reader (paced by a user clock, one second at a time, as
// fast as the writer takes the data), writes wma files through a one-stream
// "Custom Profile", and reads and writes the header attributes of wma files.
#pragma once
#include "audio/ChannelFold.h"
#include "audio/Music.h"
#include "audio/RangeEnd.h"
#include "platform/wmf/WmfRuntime.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// An auto-reset event: one Wait wakes per Set.
class CWmaEvent {
public:
    void Set();
    // True when signalled within the time; the signal is consumed.
    bool Wait(int ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_signalled = false;
};

// What GenerateProfile is asked to build: one audio stream.
struct WMA_AUDIO_REQUEST {
    std::int32_t nBitrate = 0;  // bit/s
    std::uint16_t wFormatTag = 0;
    std::int32_t nSampleRate = 0;
    std::int32_t nChannels = 0;
};

class CWmaMusic : public CMusic {
public:
    explicit CWmaMusic(const char* path);
    ~CWmaMusic() override;

    bool GetMusicInfo() override;
    bool GetMusicTag() override;
    bool StartConvert(CMusic* writer) override;
    bool CancelConvert() override;
    bool SetMusicTag() override;
    bool InitWriter() override;
    bool WriteSamples(const void* data, std::uint64_t bytes) override;
    CloseResult CloseOutput() override;

    bool CreateReader();
    bool OpenReader();
    std::int32_t FindAudioOutput();
    bool StartReader();
    bool ReadHeaderInfo();
    bool ReleaseReader();

    bool CreateWriter();
    static HRESULT GenerateProfile(const WMA_AUDIO_REQUEST* audio, std::unique_ptr<WmProfile>* profile);
    static HRESULT CreateAudioStream(const WMA_AUDIO_REQUEST& audio, WmProfile* profile, IWMProfileManager* manager);
    bool WriteSample(const void* data, DWORD bytes);
    bool EndWriting();
    void ReleaseWriter();

    bool EditTags(const std::string& path, MUSIC_TAG& tag, bool write);
    static HRESULT ReadAttribute(IWMHeaderInfo* info, const char* name, std::string& field, bool genreNumber);
    static HRESULT WriteAttribute(IWMHeaderInfo* info, const char* name, const std::string& text, bool number,
                                  bool genre);
    // Removes the copies of our fields that other tools keep under plain names.
    static void RemoveFieldCopies(IWMHeaderInfo* info);
    // The cover picture, attribute "WM/Picture": read into a file of its own; written
    // from the record (a record without picture removes it). False after a message when
    // the picture does not fit the attribute.
    static void ReadPicture(IWMHeaderInfo* info, MUSIC_TAG& tag);
    bool WritePicture(IWMHeaderInfo* info, const MUSIC_TAG& tag);

    // Used by the callback (on the reader's thread).
    CMusic* m_pDstMusic = nullptr;
    CRangeEnd m_rangeEnd;   // where a conversion's range ends
    int m_nFrameBytes = 0;  // one sample frame of the delivered PCM
    QWORD m_cnsClock = 0;
    CWmaEvent m_hOpenEvent;
    HRESULT m_hrOpen = S_OK;
    std::int64_t m_cnsSampleTime = 0;
    std::int32_t m_nBytesPerSec = 0;
    CChannelFold m_fold;  // more channels in than the stream holds
    // Guards the reader pointers: the reader's thread releases them while the
    // user-interface thread may cancel.
    std::mutex m_readerLock;
    std::unique_ptr<IWMReader> m_pReader;
    IWMReaderAdvanced* m_pReaderAdvanced = nullptr;
    IWMHeaderInfo* m_pHeaderInfo = nullptr;
    std::unique_ptr<IWMWriter> m_pWMWriter;
    std::unique_ptr<IWMWriterFileSink> m_pFileSink;
    std::unique_ptr<WmProfile> m_pProfile;
    std::int32_t m_nAudioOutput = -1;

private:
    // A reader released on its own thread; its thread is joined by the destructor.
    std::unique_ptr<IWMReader> m_pRetiredReader;
};
