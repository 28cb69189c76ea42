/*
 * Converts between Windows Media audio and the PCM stream that other CMusic objects exchange, and
 * edits the tags of such files. Reading is driven by the runtime: StartConvert opens and starts a
 * reader, then CWmaCallback feeds the target writer, advances the clock and closes the writer when
 * an end is reported. Because those callbacks use the reader pointers too, m_readerLock guards
 * handing them over and taking them away. Writing is driven by the caller: InitWriter builds
 * writer, sink and profile, WriteSamples stamps each sample with a time counted from the bytes,
 * and CloseOutput ends the file. Tags go through a separate metadata editor that needs neither
 * reader nor writer.
 */
#include "audio/WmaMusic.h"

#include "audio/Id3Tag.h"
#include "audio/TagPicture.h"
#include "audio/WmaCallback.h"
#include "platform/core/FileRewrite.h"
#include "platform/wmf/WmfText.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Milliseconds for one wait. A pending Open gets a single wait of 5 s; after a successful Open up
// to kOpenWaits of them follow, 12 x 5 s = 60 s in all.
constexpr int kOpenWaitMs = 5000;
// Waits for the open notification after a successful Open; a reader that never
// reports is given up rather than waited on for ever.
constexpr int kOpenWaits = 12;
// The genre list of the attributes: the first 126 names of the ID3 list.
constexpr int kWmaGenreCount = 126;
// GenreIndex and ReadAttribute index Id3GenreNames with numbers below kWmaGenreCount, so the table
// must be at least that long.
static_assert(kWmaGenreCount <= ID3_GENRE_COUNT);

// The track text starts with a number, as atoi reads it (blanks and a sign first).
bool HasLeadingNumber(const std::string& text)
{
    // Mirrors what atoi skips, because WriteAttribute later converts the same text with atoi.
    // "3/12" passes and is stored as 3; "A1" does not pass, and EditTags then deletes the track
    // attribute.
    std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
    // The npos test comes first: for empty or all-blank text there is no character to look at.
    if (i != std::string::npos && (text[i] == '+' || text[i] == '-'))
        ++i;
    // The size test also rejects npos and a sign with nothing behind it.
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// The position in the list is the number stored in WM/GenreID. The match is exact, including case,
// so a spelling that differs only in case gives -1 and is kept as text in WM/Genre alone.
int GenreIndex(const std::string& text)
{
    for (int i = 0; i < kWmaGenreCount; ++i)
        if (text == Id3GenreNames[i])
            return i;
    return -1;
}

}  // namespace

// Called from CWmaCallback::OnStatus when the reader reports that the file was opened; OpenReader
// is the waiter.
void CWmaEvent::Set()
{
    {
        // The flag changes under the mutex so that a waiter cannot test it, miss the change and
        // then sleep through the notification.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    m_cond.notify_one();
}

// Returns false when the time runs out. A signal set before the call is not lost: the flag is
// tested before sleeping, and the predicate also absorbs spurious wake-ups.
bool CWmaEvent::Wait(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_signalled; }))
        return false;
    // One signal satisfies one wait, so the next Open on this object has to bring its own.
    m_signalled = false;
    return true;
}

CWmaMusic::CWmaMusic(const char* path) : CMusic(path) {}

// The pointers are moved out under the lock but destroyed after it is released. Destroying a
// reader waits for its thread, and that thread may be in the callback's AdvanceClock, which takes
// the same lock; holding it here could block both for ever.
CWmaMusic::~CWmaMusic()
{
    // A reader still running (an abandoned conversion) is stopped and joined here.
    std::unique_ptr<IWMReader> reader, retired;
    {
        std::lock_guard<std::mutex> lock(m_readerLock);
        m_pReaderAdvanced = nullptr;
        m_pHeaderInfo = nullptr;
        reader = std::move(m_pReader);
        retired = std::move(m_pRetiredReader);
    }
    reader.reset();
    retired.reset();
    ReleaseWriter();
}

// ---- reading ----

bool CWmaMusic::GetMusicInfo()
{
    // The order matters: OpenReader needs the reader made by CreateReader, and ReadHeaderInfo
    // needs the audio output OpenReader found. The reader is released on success as well, since
    // StartConvert opens a new one.
    bool ok = CreateReader() && OpenReader() && ReadHeaderInfo();
    ReleaseReader();
    return ok;
}

bool CWmaMusic::CreateReader()
{
    // Created into a local first, so the lock is held just for the hand-over and m_pReader stays
    // untouched when creation fails.
    std::unique_ptr<IWMReader> reader;
    if (FAILED(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, &reader))) {
        ShowMusicError("Can't create WMA Reader.");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_readerLock);
    m_pReader = std::move(reader);
    return true;
}

bool CWmaMusic::OpenReader()
{
    // `this` becomes the context of the callback, which is how the shared g_wmaCallback finds the
    // object whose event and result it must set.
    HRESULT result = m_pReader->Open(m_strPath, &g_wmaCallback, this);
    if (SUCCEEDED(result)) {
        int waits = 0;
        while (!m_hOpenEvent.Wait(kOpenWaitMs)) {
            if (++waits >= kOpenWaits) {
                ShowMusicError("Open wma file timeout #2.");
                return false;
            }
        }
        result = m_hrOpen;
    } else if (result == WM_E_OPEN_PENDING) {
        // Here the open is still under way, and one wait is allowed for it. The actual result
        // arrives in m_hrOpen, which the callback stores before it sets the event.
        if (!m_hOpenEvent.Wait(kOpenWaitMs)) {
            ShowMusicError("Open wma file timeout #2.");
            return false;
        }
        result = m_hrOpen;
    }
    if (FAILED(result))
        ShowMusicError("Error while open wma file.");
    m_nAudioOutput = FindAudioOutput();
    if (m_nAudioOutput < 0) {
        ShowMusicError("No audio found in the wma file.");
        return false;
    }
    return SUCCEEDED(result);
}

// Returns the index of the first output whose first format is audio. When outputs exist but none
// is audio the result is -1, which OpenReader turns into an error; when the count is unavailable
// or zero it falls back to output 0.
std::int32_t CWmaMusic::FindAudioOutput()
{
    if (!m_pReader)
        return -1;
    DWORD outputs = 0;
    if (FAILED(m_pReader->GetOutputCount(&outputs)) || outputs == 0)
        return 0;
    for (DWORD o = 0; o < outputs; ++o) {
        DWORD formats = 0;
        if (FAILED(m_pReader->GetOutputFormatCount(o, &formats)) || formats == 0)
            continue;
        WM_MEDIA_TYPE type;
        if (SUCCEEDED(m_pReader->GetOutputFormat(o, 0, &type)) && type.majortype == WmMajorType::Audio)
            return static_cast<std::int32_t>(o);
    }
    return -1;
}

// Fills m_music.format from two sources: bitrate and length from the header attributes, and sample
// rate, channels and width from the audio output. It must run after OpenReader, which sets
// m_nAudioOutput.
bool CWmaMusic::ReadHeaderInfo()
{
    m_pHeaderInfo = m_pReader->QueryHeaderInfo();
    if (!m_pHeaderInfo) {
        ShowMusicError("Can't get WMA Header Info Interface.");
        return false;
    }
    WORD count = 0;
    if (FAILED(m_pHeaderInfo->GetAttributeCount(0, &count))) {
        ShowMusicError("Can't get attribute count.");
        return false;
    }
    MUSIC_FORMAT& f = m_music.format;
    for (WORD i = 0; i < count; ++i) {
        WORD stream = 0;
        DWORD length = 0;
        std::string name;
        WMT_ATTR_DATATYPE type;
        // The first call, without a buffer, asks for the length; the second fetches the value. An
        // attribute that fails either call is skipped and the others are still read.
        if (FAILED(m_pHeaderInfo->GetAttributeByIndex(i, &stream, &name, &type, nullptr, &length)))
            continue;
        std::vector<BYTE> value(length);
        if (FAILED(m_pHeaderInfo->GetAttributeByIndex(i, &stream, &name, &type, value.data(), &length)) ||
            length > value.size())
            continue;
        if (strcasecmp(name.c_str(), "Bitrate") == 0 && length >= 4) {
            std::uint32_t v;
            std::memcpy(&v, value.data(), 4);
            // Bits per second become kbit/s with the fraction cut off: 128024 gives 128.
            f.nBitrate = static_cast<std::int32_t>(v / 1000);
        } else if (strcasecmp(name.c_str(), "Duration") == 0 && length >= 4) {
            // The duration counts units of 100 ns and may come in 4 or 8 bytes. Divided by 10000
            // it gives milliseconds: 30000000 becomes 3000.
            std::uint64_t v = 0;
            if (length >= 8) {
                std::memcpy(&v, value.data(), 8);
            } else {
                std::uint32_t v32;
                std::memcpy(&v32, value.data(), 4);
                v = v32;
            }
            f.llLengthMs = static_cast<std::int64_t>(v / 10000);
        }
    }
    // The audio output, not output 0: a video file may carry its picture first.
    WM_MEDIA_TYPE type;
    if (FAILED(m_pReader->GetOutputProps(static_cast<DWORD>(m_nAudioOutput), &type))) {
        ShowMusicError("Failed to get media prop.");
        return false;
    }
    if (type.majortype != WmMajorType::Audio) {
        ShowMusicError("Type unmatched.");
        return false;
    }
    f.nSampleRate = static_cast<std::int32_t>(type.wfx.nSamplesPerSec);
    f.nChannels = type.wfx.nChannels;
    f.nBitsPerSample = type.wfx.wBitsPerSample;
    f.llStartMs = 0;
    // The range to convert starts out as the whole file.
    f.llConvertMs = f.llLengthMs;
    return true;
}

// Returns once the reader is started; the samples arrive later through CWmaCallback::OnSample. The
// writer is not owned here, but CWmaCallback closes it when the end of the file or a stop is
// reported.
bool CWmaMusic::StartConvert(CMusic* writer)
{
    const MUSIC_FORMAT& f = m_music.format;
    // The range end, the frame size and the target must be in place before the reader starts,
    // because OnSample uses all three. 16-bit stereo gives frames of 2 x 2 = 4 bytes.
    m_rangeEnd = CRangeEnd(RangeLengthMs(f), f.nSampleRate);
    m_nFrameBytes = f.nChannels * (f.nBitsPerSample / 8);
    m_pDstMusic = writer;
    if (CreateReader() && OpenReader() && StartReader())
        return true;
    ReleaseReader();
    // The conversion did not start, so the target is forgotten and a later end status finds no
    // writer to close.
    m_pDstMusic = nullptr;
    return false;
}

bool CWmaMusic::StartReader()
{
    IWMReaderAdvanced* advanced = m_pReader->QueryAdvanced();
    if (!advanced) {
        ShowMusicError("Can't get Advanced Interface.");
        return false;
    }
    {
        // The callback's AdvanceClock reads this pointer under the same lock. It must be set
        // before Start, or the WMT_STARTED status would find nothing to move the clock with.
        std::lock_guard<std::mutex> lock(m_readerLock);
        m_pReaderAdvanced = advanced;
    }
    // With a clock supplied by the program, delivery is not tied to playing speed: AdvanceClock
    // grants one more second of media each time the reader reports that it reached the last one.
    if (FAILED(advanced->SetUserProvidedClock(true))) {
        ShowMusicError("Can't set user clock.");
        return false;
    }
    // Milliseconds to units of 100 ns: a start at 1500 ms gives 15000000, and a negative start
    // counts as 0. It is set before Start because the callback adds to it from WMT_STARTED on.
    m_cnsClock = static_cast<QWORD>(m_music.format.llStartMs > 0 ? m_music.format.llStartMs : 0) * 10000;
    if (FAILED(m_pReader->Start(m_cnsClock, 0, 1.0f, this))) {
        ShowMusicError("Can't start converting wma.");
        return false;
    }
    return true;
}

// Asks the reader to stop and does not close the writer itself; that follows when CWmaCallback
// receives the stop status. OnSample calls this too, when a write fails or the range is complete.
// Returns false when there is no reader.
bool CWmaMusic::CancelConvert()
{
    // Held during Stop so that ReleaseReader cannot take the reader away in the middle of the
    // call.
    std::lock_guard<std::mutex> lock(m_readerLock);
    if (!m_pReader)
        return false;
    return SUCCEEDED(m_pReader->Stop());
}

// Can be called from the owner's thread or, at the end of a file, from the reader's own callback,
// and does no harm when there is no reader.
bool CWmaMusic::ReleaseReader()
{
    std::unique_ptr<IWMReader> reader;
    {
        std::lock_guard<std::mutex> lock(m_readerLock);
        m_pHeaderInfo = nullptr;
        m_pReaderAdvanced = nullptr;
        if (m_pReader && m_pReader->IsReaderThread())
            m_pRetiredReader = std::move(m_pReader);  // cannot join its own thread: the destructor does
        // Null if the reader was just retired. Otherwise the local is destroyed on return, after
        // the lock is released, so a callback waiting for the lock can finish while the reader
        // shuts down.
        reader = std::move(m_pReader);
    }
    return true;
}

// ---- writing ----

bool CWmaMusic::InitWriter()
{
    // CreateWriter can stop half-way with some objects made; ReleaseWriter clears whatever exists.
    if (!CreateWriter()) {
        ReleaseWriter();
        return false;
    }
    WatchOutput();
    StartProgress();
    return true;
}

// Builds the chain in the order it depends on: writer, file sink, profile, output file, and last
// BeginWriting. The first step that fails ends it, and InitWriter does the clean-up.
bool CWmaMusic::CreateWriter()
{
    if (FAILED(WMCreateWriter(nullptr, &m_pWMWriter))) {
        ShowMusicError("Create Wma Writer Failed.");
        return false;
    }
    if (FAILED(WMCreateWriterFileSink(&m_pFileSink))) {
        ShowMusicError("Create Writer File Sink Failed.");
        return false;
    }
    if (FAILED(m_pWMWriter->AddSink(m_pFileSink.get()))) {
        ShowMusicError("Add Sink Failed.");
        return false;
    }
    const MUSIC_FORMAT& f = m_music.format;
    // The codec holds at most two channels: more are mixed down to stereo.
    const int channels = CChannelFold::OutputChannels(f.nChannels);
    m_fold.Start(f.nChannels);
    // Bytes per second after the mix-down, since WriteSample counts time in folded bytes. 44100
    // Hz, 2 channels and 16 bits give 176400, also for a source with six channels.
    m_nBytesPerSec = f.nSampleRate * channels * f.nBitsPerSample / 8;
    WMA_AUDIO_REQUEST audio;
    audio.nBitrate = f.nBitrate * 1000;
    audio.wFormatTag = WAVE_FORMAT_WMAUDIO2;
    audio.nSampleRate = f.nSampleRate;
    audio.nChannels = channels;
    // The runtime takes 16-bit PCM; other widths would be misread as noise.
    if (f.nBitsPerSample != 16 || FAILED(GenerateProfile(&audio, &m_pProfile))) {
        // The lambda tests a bitrate by building a whole profile with everything else unchanged
        // and throwing it away, so the advice rests on what the installed codecs accept.
        std::string advice = BitrateAdvice(channels, [&](int kbps) {
            WMA_AUDIO_REQUEST other = audio;
            other.nBitrate = kbps * 1000;
            std::unique_ptr<WmProfile> unused;
            return SUCCEEDED(GenerateProfile(&other, &unused));
        });
        ShowMusicError(("Gen Profile Failed. Try using lower or higher bitrate. " + advice).c_str());
        return false;
    }
    if (FAILED(m_pWMWriter->SetProfile(m_pProfile.get()))) {
        ShowMusicError("SetProFile Failed.");
        return false;
    }
    if (m_strPath.empty())
        return false;
    if (FAILED(m_pFileSink->Open(m_strPath))) {
        ShowMusicError("Open Write File Failed.");
        return false;
    }
    // Time starts at zero for each new output file; across joined sources it runs on, because
    // CloseOutput leaves the writer open.
    m_cnsSampleTime = 0;
    if (FAILED(m_pWMWriter->BeginWriting())) {
        ShowMusicError("Begin Writting Failed.");
        return false;
    }
    return true;
}

// Builds a profile with a single audio stream. The caller's pointer is replaced only on success,
// so a failure leaves it as it was.
HRESULT CWmaMusic::GenerateProfile(const WMA_AUDIO_REQUEST* audio, std::unique_ptr<WmProfile>* profile)
{
    if (!audio || !profile)
        return E_INVALIDARG;
    std::unique_ptr<IWMProfileManager> manager;
    HRESULT hr = WMCreateProfileManager(&manager);
    if (FAILED(hr))
        return hr;
    std::unique_ptr<WmProfile> built;
    hr = manager->CreateEmptyProfile(WMT_VER_7_0, &built);
    if (FAILED(hr))
        return hr;
    built->strName = "Custom Profile";
    hr = CreateAudioStream(*audio, built.get(), manager.get());
    if (FAILED(hr))
        return hr;
    *profile = std::move(built);
    return S_OK;
}

// Searches every format of every audio codec for one that fits the request and adds it to the
// profile as stream 1. Any failed query ends the search; no match gives WM_E_NO_AUDIO_FORMAT.
HRESULT CWmaMusic::CreateAudioStream(const WMA_AUDIO_REQUEST& audio, WmProfile* profile, IWMProfileManager* manager)
{
    DWORD codecs = 0;
    HRESULT hr = manager->GetCodecInfoCount(WmMajorType::Audio, &codecs);
    if (FAILED(hr))
        return hr;
    bool found = false;
    WmStreamConfig best;
    for (DWORD codec = 0; codec < codecs; ++codec) {
        DWORD formats = 0;
        hr = manager->GetCodecFormatCount(WmMajorType::Audio, codec, &formats);
        if (FAILED(hr))
            return hr;
        for (DWORD format = 0; format < formats; ++format) {
            WmStreamConfig config;
            hr = manager->GetCodecFormat(WmMajorType::Audio, codec, format, &config);
            if (FAILED(hr))
                return hr;
            const WAVEFORMATEX& w = config.type.wfx;
            // Codec formats seldom hit a round bitrate exactly, so less than 250 bit/s of
            // difference is accepted either way. A format with 16003 bytes/s has 128024 bit/s and
            // matches a request for 128000 with a difference of 24. The signed 64-bit type keeps a
            // negative difference from wrapping.
            const std::int64_t diff = static_cast<std::int64_t>(w.nAvgBytesPerSec) * 8 - audio.nBitrate;
            if (diff <= -250 || diff >= 250 || static_cast<std::int64_t>(w.nSamplesPerSec) != audio.nSampleRate ||
                w.nChannels != audio.nChannels || w.wFormatTag != audio.wFormatTag)
                continue;
            // The largest block wins; on a tie the later format.
            if (!found || w.nBlockAlign >= best.type.wfx.nBlockAlign) {
                best = config;
                found = true;
            }
        }
    }
    if (!found)
        return WM_E_NO_AUDIO_FORMAT;
    WmStreamConfig stream;
    stream.wStreamNumber = 1;
    stream.strName = "Audio Stream";
    stream.strConnection = "Audio";
    // The rate comes from the chosen format, not from the request, so that stream and format
    // agree: 128024 rather than 128000 in the example above.
    stream.dwBitrate = best.type.wfx.nAvgBytesPerSec * 8;
    stream.type.majortype = WmMajorType::Audio;
    stream.type.bFixedSizeSamples = true;
    stream.type.bTemporalCompression = false;
    stream.type.lSampleSize = best.type.wfx.nBlockAlign;
    stream.type.wfx = best.type.wfx;
    profile->streams.push_back(stream);
    return S_OK;
}

// Returns false when a write fails or UpdateProgress says so; CWmaCallback::OnSample, for one,
// answers that by cancelling the conversion.
bool CWmaMusic::WriteSamples(const void* data, std::uint64_t bytes)
{
    BeforeWrite();
    // A runtime sample holds at most 4 GiB - 1: a larger block goes in pieces.
    bool ok = true;
    const auto* p = static_cast<const unsigned char*>(data);
    // Without data nothing is written, but the byte count still goes to the progress below.
    std::uint64_t all = data ? bytes : 0;
    if (m_fold.Active()) {
        // The result is a reference to a buffer, and p points into it, so Fold must not be called
        // again before the loop is done.
        const std::vector<unsigned char>& stereo = m_fold.Fold(data, static_cast<std::size_t>(all));
        p = stereo.data();
        all = stereo.size();
    }
    for (std::uint64_t left = all; ok && left > 0;) {
        DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(left, 0x7FFFFFFF));
        ok = WriteSample(p, n);
        p += n;
        left -= n;
    }
    // Progress counts the bytes of the source, before any mix-down, and is updated even after a
    // failed write.
    if (!UpdateProgress(bytes))
        return false;
    return ok;
}

bool CWmaMusic::WriteSample(const void* data, DWORD bytes)
{
    std::unique_ptr<INSSBuffer> sample;
    if (!m_pWMWriter || FAILED(m_pWMWriter->AllocateSample(bytes, &sample))) {
        ShowWriteError("Failed to Allocate Sample.");
        return false;
    }
    BYTE* buffer = nullptr;
    DWORD length = 0;
    if (FAILED(sample->GetBufferAndLength(&buffer, &length))) {
        ShowWriteError("Failed to Get Buffer And Length.");
        return false;
    }
    std::memcpy(buffer, data, std::min(length, bytes));
    // The sample is stamped with its start time; m_cnsSampleTime moves on only after the write
    // succeeded.
    if (FAILED(m_pWMWriter->WriteSample(0, static_cast<QWORD>(m_cnsSampleTime), 0, sample.get()))) {
        ShowWriteError("Write Sample Func called failed.");
        return false;
    }
    // Bytes to units of 100 ns, rounded to the nearest by adding half the divisor: 4096 bytes at
    // 176400 bytes/s give 232199.55, stored as 232200. The 64-bit product is needed, since even
    // 4096 x 10000000 exceeds 32 bits.
    if (m_nBytesPerSec > 0)
        m_cnsSampleTime += (static_cast<std::int64_t>(length) * 10'000'000 + m_nBytesPerSec / 2) / m_nBytesPerSec;
    return true;
}

CMusic::CloseResult CWmaMusic::CloseOutput()
{
    if (!m_bFinalize)
        return CloseResult::Done;  // joined output: the runtime writer stays open for the next source
    // CompleteWriter runs whether or not the file was ended properly; only the returned result
    // differs.
    bool ok = EndWriting();
    CompleteWriter();
    return ok ? CloseResult::Done : CloseResult::Failed;
}

// The writer finishes first, because it may still have data for the sink; then the sink closes the
// file. After a failure the objects stay until ReleaseWriter is called, at the latest by the
// destructor.
bool CWmaMusic::EndWriting()
{
    if (!m_pWMWriter || FAILED(m_pWMWriter->EndWriting())) {
        ShowWriteError("EndWriting Failed.");
        return false;
    }
    if (FAILED(m_pFileSink->Close())) {
        ShowMusicError("Write File Sink Close Failed.");
        return false;
    }
    ReleaseWriter();
    return true;
}

void CWmaMusic::ReleaseWriter()
{
    m_pWMWriter.reset();  // the writer first: it writes into the sink's file
    m_pFileSink.reset();
    m_pProfile.reset();
}

// ---- tags ----

bool CWmaMusic::GetMusicTag()
{
    if (m_strPath.empty())
        return false;
    return EditTags(m_strPath, m_music.tag, false);
}

// With neither text nor picture in the record the file is left alone and the call succeeds.
// RewriteRefusal is asked before the editor opens the file; a non-empty answer is the reason shown
// to the user.
bool CWmaMusic::SetMusicTag()
{
    // A record with only a picture is written too.
    if (!HasTag() && !m_music.tag.bHasPic)
        return true;
    if (m_strPath.empty())
        return false;
    if (std::string refusal = RewriteRefusal(m_strPath); !refusal.empty()) {
        ShowMusicError(refusal.c_str());
        return false;
    }
    return EditTags(m_strPath, m_music.tag, true);
}

// One routine for both directions: without `write` it fills tag from the file, with it the file is
// changed to match tag. Changes gather in the editor and are saved by Flush, so leaving before
// that keeps the file as it was.
bool CWmaMusic::EditTags(const std::string& path, MUSIC_TAG& tag, bool write)
{
    std::unique_ptr<IWMMetadataEditor> editor;
    if (FAILED(WMCreateEditor(&editor))) {
        ShowMusicError("Failed to Create Editor.");
        return false;
    }
    if (FAILED(editor->Open(path))) {
        ShowMusicError("Failed to Open file with Editor.");
        return false;
    }
    IWMHeaderInfo* info = editor->QueryHeaderInfo();
    if (!info) {
        ShowMusicError("Failed to get WMHeader Info Interface.");
        editor->Close();
        return false;
    }
    if (!write) {
        // The second name is tried only when the first is absent. Any other failure leaves the
        // field as it was.
        if (ReadAttribute(info, "Title", tag.strTitle, false) == WM_E_ATTRIBUTE_NOT_FOUND)
            ReadAttribute(info, "WM/Title", tag.strTitle, false);
        if (ReadAttribute(info, "Author", tag.strArtist, false) == WM_E_ATTRIBUTE_NOT_FOUND)
            ReadAttribute(info, "WM/AlbumArtist", tag.strArtist, false);
        ReadAttribute(info, "WM/AlbumTitle", tag.strAlbum, false);
        ReadAttribute(info, "WM/TrackNumber", tag.strTrack, false);
        ReadAttribute(info, "WM/Year", tag.strYear, false);
        // The genre text is preferred; without it the number is looked up in the ID3 list.
        if (ReadAttribute(info, "WM/Genre", tag.strGenre, false) == WM_E_ATTRIBUTE_NOT_FOUND)
            ReadAttribute(info, "WM/GenreID", tag.strGenre, true);
        ReadPicture(info, tag);
    } else {
        // The picture goes first because it is the one attribute whose failure gives up the whole
        // save.
        if (!WritePicture(info, tag)) {
            editor->Close();  // nothing is written
            return false;
        }
        // Title and artist are stored under both names that the reading branch knows, so the pairs
        // cannot disagree. The results of these text writes are not checked: a field that is
        // refused does not stop the others.
        WriteAttribute(info, "Title", tag.strTitle, false, false);
        WriteAttribute(info, "Author", tag.strArtist, false, false);
        WriteAttribute(info, "WM/Title", tag.strTitle, false, false);
        WriteAttribute(info, "WM/AlbumArtist", tag.strArtist, false, false);
        WriteAttribute(info, "WM/AlbumTitle", tag.strAlbum, false, false);
        // A track without a number is no track (not track 0).
        if (HasLeadingNumber(tag.strTrack))
            WriteAttribute(info, "WM/TrackNumber", tag.strTrack, true, false);
        else
            info->DeleteAttribute(0, "WM/TrackNumber");
        WriteAttribute(info, "WM/Year", tag.strYear, false, false);
        WriteAttribute(info, "WM/Genre", tag.strGenre, false, false);
        // A genre outside the list takes the old number with it.
        if (GenreIndex(tag.strGenre) >= 0)
            WriteAttribute(info, "WM/GenreID", tag.strGenre, true, true);
        else
            info->DeleteAttribute(0, "WM/GenreID");
        RemoveFieldCopies(info);
        if (FAILED(editor->Flush())) {
            // The file is left as it was: the tags were not saved.
            const std::string why = editor->FlushError();
            ShowMusicError(why.empty() ? "Failed to save tags with Editor." : why.c_str());
            editor->Close();
            return false;
        }
    }
    if (FAILED(editor->Close())) {
        ShowMusicError("Failed to Close Editor.");
        return false;
    }
    return true;
}

namespace {

constexpr BYTE kFrontCover = 3;
constexpr std::size_t kPictureHead = 5;  // picture type, 32-bit data size

// The length in bytes of the zero-terminated UTF-16 text at p, without the zero; npos
// when no terminator comes before end.
std::size_t Utf16Length(const BYTE* p, const BYTE* end)
{
    // Steps by whole units, so two zero bytes that belong to different characters do not count: 61
    // 00 00 01 holds two characters and no terminator. An odd last byte is never read as half a
    // unit.
    for (const BYTE* q = p; end - q >= 2; q += 2)
        if (q[0] == 0 && q[1] == 0)
            return static_cast<std::size_t>(q - p);
    return std::string::npos;
}

}  // namespace

void CWmaMusic::RemoveFieldCopies(IWMHeaderInfo* info)
{
    // Other tools keep the fields also under plain names, which players such as ffprobe
    // show over ours; the fields are written above, so those copies go. Our own names
    // ("Title", "Author") differ from them in case only.
    static const char* const kCopies[] = {"title", "artist", "author", "album_artist", "album", "track",
                                          "tracknumber", "date", "year", "genre"};
    static const char* const kOurs[] = {"Title", "Author"};
    WORD count = 0;
    if (FAILED(info->GetAttributeCount(0, &count)))
        return;
    // Names are collected first and deleted afterwards, because deleting inside the loop could
    // shift the indexes it is walking through.
    std::vector<std::string> copies;
    for (WORD i = 0; i < count; ++i) {
        WORD stream = 0;
        std::string name;
        WMT_ATTR_DATATYPE type;
        DWORD length = 0;
        if (FAILED(info->GetAttributeByIndex(i, &stream, &name, &type, nullptr, &length)))
            continue;
        auto same = [&name](const char* n) { return strcasecmp(name.c_str(), n) == 0; };
        auto exact = [&name](const char* n) { return name == n; };
        // The list is compared without case and our own names with it: "title" and "TITLE" are
        // removed, "Title" stays.
        if (std::any_of(std::begin(kCopies), std::end(kCopies), same) &&
            std::none_of(std::begin(kOurs), std::end(kOurs), exact))
            copies.push_back(name);
    }
    for (const std::string& name : copies)
        info->DeleteAttribute(0, name.c_str());
}

// The value holds a type byte, a 32-bit size, the MIME type and a description as zero-terminated
// UTF-16, then the picture. With "image/png" and no description the picture starts at byte 5 + 20
// + 2 = 27. Any value that does not fit this layout is ignored and tag stays unchanged.
void CWmaMusic::ReadPicture(IWMHeaderInfo* info, MUSIC_TAG& tag)
{
    WORD stream = 0;
    DWORD length = 0;
    WMT_ATTR_DATATYPE type;
    if (FAILED(info->GetAttributeByName(&stream, "WM/Picture", &type, nullptr, &length)) || type != WMT_TYPE_BINARY)
        return;
    std::vector<BYTE> value(length);
    if (FAILED(info->GetAttributeByName(&stream, "WM/Picture", &type, value.data(), &length)) ||
        length < kPictureHead || length > value.size())
        return;
    const BYTE* p = value.data();
    const BYTE* end = p + length;
    std::uint32_t size;
    // Copied rather than read through a pointer, because the size sits at offset 1 and is not
    // aligned.
    std::memcpy(&size, p + 1, 4);
    p += kPictureHead;
    const std::size_t mimeBytes = Utf16Length(p, end);
    if (mimeBytes == std::string::npos)
        return;
    const std::string mime = Utf16LeToUtf8(p, mimeBytes);
    p += mimeBytes + 2;
    const std::size_t descBytes = Utf16Length(p, end);
    if (descBytes == std::string::npos)
        return;
    p += descBytes + 2;
    // The stated size must fit in what is left of the value; bytes beyond it are ignored.
    if (size == 0 || size > static_cast<std::size_t>(end - p))
        return;
    StoreTagPicture(std::string(reinterpret_cast<const char*>(p), size), mime, tag);
}

bool CWmaMusic::WritePicture(IWMHeaderInfo* info, const MUSIC_TAG& tag)
{
    // A record without a picture removes the one in the file, so a caller that wants to keep it
    // must have it in tag.
    if (!tag.bHasPic) {
        info->DeleteAttribute(0, "WM/Picture");
        return true;
    }
    std::string data, mime;
    std::vector<BYTE> mimeText;
    if (!LoadTagPicture(tag, data, mime) || !Utf8ToUtf16Le(mime, mimeText))
        return true;  // a picture that cannot be read leaves the file's picture as it is
    std::vector<BYTE> value = {kFrontCover};
    const auto size = static_cast<std::uint32_t>(data.size());
    value.insert(value.end(), reinterpret_cast<const BYTE*>(&size), reinterpret_cast<const BYTE*>(&size) + 4);
    value.insert(value.end(), mimeText.begin(), mimeText.end());
    // ReadPicture expects one terminator after the MIME type and another after the description.
    // Only the second is added here, so mimeText has to bring its own.
    value.insert(value.end(), {0, 0});  // an empty description
    value.insert(value.end(), data.begin(), data.end());
    // Past 16 bits the header editor keeps it in the metadata library.
    if (FAILED(info->SetAttribute(0, "WM/Picture", WMT_TYPE_BINARY, value.data(), static_cast<DWORD>(value.size())))) {
        ShowMusicError("The picture is too large for a Windows Media tag.");
        return false;
    }
    return true;
}

// Turns an attribute of any handled type into text. The error of the first lookup is passed on,
// since EditTags picks its fallback names by WM_E_ATTRIBUTE_NOT_FOUND. On failure field is not
// touched.
HRESULT CWmaMusic::ReadAttribute(IWMHeaderInfo* info, const char* name, std::string& field, bool genreNumber)
{
    WORD stream = 0;
    WMT_ATTR_DATATYPE type;
    DWORD length = 0;
    HRESULT hr = info->GetAttributeByName(&stream, name, &type, nullptr, &length);
    if (FAILED(hr))
        return hr;
    // Room for a terminating zero unit after the value.
    std::vector<BYTE> value(static_cast<std::size_t>(length / 2 + 1) * 2, 0);
    // Goes in as the room available and comes back as the size of the value; length is kept to
    // detect a value larger than announced.
    DWORD got = length;
    hr = info->GetAttributeByName(&stream, name, &type, value.data(), &got);
    if (FAILED(hr))
        return hr;
    if (got > length)
        return E_UNEXPECTED;
    switch (type) {
    case WMT_TYPE_DWORD: {
        if (got < 4)
            return E_UNEXPECTED;
        std::uint32_t v;
        std::memcpy(&v, value.data(), 4);
        if (!genreNumber)
            field = std::to_string(v);
        else if (v < static_cast<std::uint32_t>(kWmaGenreCount))
            field = Id3GenreNames[v];  // a number past the list leaves the field as it was
        break;
    }
    case WMT_TYPE_STRING:
        field = Utf16LeToUtf8(value.data(), got);
        break;
    case WMT_TYPE_QWORD: {
        if (got < 8)
            return E_UNEXPECTED;
        std::int64_t v;
        std::memcpy(&v, value.data(), 8);
        field = std::to_string(v);
        break;
    }
    case WMT_TYPE_WORD: {
        if (got < 2)
            return E_UNEXPECTED;
        std::uint16_t v;
        std::memcpy(&v, value.data(), 2);
        field = std::to_string(v);
        break;
    }
    // Other types, such as binary, leave the field as it was but count as success, so EditTags
    // does not try its fallback name.
    default:
        break;
    }
    return S_OK;
}

// Stores text as a UTF-16 string or, with `number`, as a 32-bit value: the list position for a
// genre, otherwise what atoi reads, so "3/12" is stored as 3.
HRESULT CWmaMusic::WriteAttribute(IWMHeaderInfo* info, const char* name, const std::string& text, bool number,
                                  bool genre)
{
    if (number) {
        std::uint32_t v;
        if (genre) {
            int index = GenreIndex(text);
            // EditTags checks the genre beforehand; this keeps an unknown one from being stored as
            // a huge number.
            if (index < 0)
                return S_OK;
            v = static_cast<std::uint32_t>(index);
        } else {
            v = static_cast<std::uint32_t>(std::atoi(text.c_str()));
        }
        BYTE bytes[4];
        std::memcpy(bytes, &v, 4);
        return info->SetAttribute(0, name, WMT_TYPE_DWORD, bytes, 4);
    }
    std::vector<BYTE> value;
    // Text that cannot be converted or takes more than 65535 bytes is refused before the header is
    // touched, so the old attribute remains.
    if (!Utf8ToUtf16Le(text, value) || value.size() > 0xFFFF)
        return E_INVALIDARG;
    return info->SetAttribute(0, name, WMT_TYPE_STRING, value.data(), static_cast<DWORD>(value.size()));
}
