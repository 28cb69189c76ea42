// The media runtime as our Windows Media code drives it: an asynchronous reader that
// reports to a callback on a thread it owns, a writer fed with PCM samples into a
// profile of one audio stream, a profile manager offering the codec formats, and a
// header editor for a file's attributes. Objects are owned through unique_ptr; the
// side interfaces (advanced reader, header information) live as long as their owner.
#pragma once
#include "platform/core/Types.h"
#include "platform/core/WaveFormat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using HRESULT = std::int32_t;
using QWORD = std::uint64_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// Open is still in progress: the open notification follows.
constexpr HRESULT WM_E_OPEN_PENDING = static_cast<HRESULT>(0xC00D0033u);
constexpr HRESULT WM_E_ATTRIBUTE_NOT_FOUND = static_cast<HRESULT>(0xC00D07F0u);
constexpr HRESULT WM_E_NO_AUDIO_FORMAT = static_cast<HRESULT>(0xC00D0BC2u);
// The file is not a media file the runtime can read.
constexpr HRESULT WM_E_INVALID_FILE = static_cast<HRESULT>(0xC00D0BB8u);

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

constexpr QWORD WM_UNITS_PER_SECOND = 10'000'000;  // 100-nanosecond units
constexpr DWORD WMT_RIGHT_PLAYBACK = 1;
constexpr DWORD WMT_VER_7_0 = 0x00070000;
constexpr std::uint16_t WAVE_FORMAT_WMAUDIO2 = 0x0161;

enum WMT_STATUS : int {
    WMT_ERROR = 0,  // damaged data met while reading (hr fails; value: the decoder's words, see below)
    WMT_OPENED = 1,
    WMT_END_OF_FILE = 4,
    WMT_STARTED = 11,
    WMT_STOPPED = 12,
    WMT_CLOSED = 13,
    WMT_SOURCE_SWITCH = 22,
};

enum WMT_ATTR_DATATYPE : int {
    WMT_TYPE_DWORD = 0,
    WMT_TYPE_STRING = 1,  // UTF-16LE with its terminating zero
    WMT_TYPE_BINARY = 2,
    WMT_TYPE_BOOL = 3,
    WMT_TYPE_QWORD = 4,
    WMT_TYPE_WORD = 5,
    WMT_TYPE_GUID = 6,
};

enum class WmMajorType { Audio, Video, Other };

// A stream's media type; the wave format is meaningful for audio only.
struct WM_MEDIA_TYPE {
    WmMajorType majortype = WmMajorType::Other;
    bool bFixedSizeSamples = false;
    bool bTemporalCompression = false;
    DWORD lSampleSize = 0;
    WAVEFORMATEX wfx{};
};

// A block of media data handed between the runtime and its user.
class INSSBuffer {
public:
    virtual ~INSSBuffer() = default;
    virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;
};

// Told about a reader's progress. Calls come on the reader's own thread, one at a
// time, in this order: OPENED; after Start: STARTED, then samples up to each time
// given to DeliverTime followed by OnTime; at the end END_OF_FILE, or STOPPED after
// Stop; CLOSED after Close. Destroying a reader stops it without further calls.
// Damaged data gives ERROR, at most once per Start and before the end: its value is
// the decoder's words as a zero-terminated UTF-8 text (type WMT_TYPE_BINARY).
class IWMReaderCallback {
public:
    virtual HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, const BYTE* value,
                             void* context) = 0;
    virtual HRESULT OnSample(DWORD output, QWORD sampleTime, QWORD sampleDuration, DWORD flags,
                             INSSBuffer* sample, void* context) = 0;
    virtual HRESULT OnTime(QWORD currentTime, void* context) = 0;

protected:
    ~IWMReaderCallback() = default;
};

// Attributes of a file's header. Stream 0 is the file itself. Two-step reads: a null
// value gives the type and byte length; then a value buffer of that length. Lengths are
// 32-bit: a cover picture may be larger than the 16 bits most attributes are stored in.
class IWMHeaderInfo {
public:
    virtual HRESULT GetAttributeCount(WORD stream, WORD* count) = 0;
    virtual HRESULT GetAttributeByIndex(WORD index, WORD* stream, std::string* name, WMT_ATTR_DATATYPE* type,
                                        BYTE* value, DWORD* length) = 0;
    virtual HRESULT GetAttributeByName(WORD* stream, const char* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                       DWORD* length) = 0;
    virtual HRESULT SetAttribute(WORD stream, const char* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                                 DWORD length) = 0;
    // Not found when there is no such attribute.
    virtual HRESULT DeleteAttribute(WORD stream, const char* name) = 0;

protected:
    ~IWMHeaderInfo() = default;
};

// Clock control of a reader.
class IWMReaderAdvanced {
public:
    // With a user clock the reader delivers only up to the times given to DeliverTime.
    virtual HRESULT SetUserProvidedClock(bool userClock) = 0;
    virtual HRESULT DeliverTime(QWORD time) = 0;

protected:
    ~IWMReaderAdvanced() = default;
};

// Audio outputs deliver 16-bit interleaved PCM at the stream's rate and channels.
class IWMReader {
public:
    virtual ~IWMReader() = default;  // stops, closes and joins the reader's thread
    // Opens asynchronously: OPENED with the open result follows on the reader's thread.
    virtual HRESULT Open(const std::string& path, IWMReaderCallback* callback, void* context) = 0;
    virtual HRESULT GetOutputCount(DWORD* count) = 0;
    virtual HRESULT GetOutputFormatCount(DWORD output, DWORD* count) = 0;
    virtual HRESULT GetOutputFormat(DWORD output, DWORD format, WM_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetOutputProps(DWORD output, WM_MEDIA_TYPE* type) = 0;
    // duration 0: to the end.
    virtual HRESULT Start(QWORD start, QWORD duration, float rate, void* context) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Close() = 0;
    virtual IWMReaderAdvanced* QueryAdvanced() = 0;
    virtual IWMHeaderInfo* QueryHeaderInfo() = 0;
    // True on the reader's own (callback) thread: releasing it there is deferred.
    virtual bool IsReaderThread() const = 0;
};

HRESULT WMCreateReader(void* certificate, DWORD rights, std::unique_ptr<IWMReader>* reader);

// A profile: named, with numbered streams.
struct WmStreamConfig {
    WORD wStreamNumber = 0;
    std::string strName;
    std::string strConnection;
    DWORD dwBitrate = 0;
    WM_MEDIA_TYPE type;
};
struct WmProfile {
    DWORD dwVersion = 0;
    std::string strName;
    std::vector<WmStreamConfig> streams;
};

// The codecs the runtime offers and empty profiles.
class IWMProfileManager {
public:
    virtual ~IWMProfileManager() = default;
    virtual HRESULT CreateEmptyProfile(DWORD version, std::unique_ptr<WmProfile>* profile) = 0;
    virtual HRESULT GetCodecInfoCount(WmMajorType major, DWORD* count) = 0;
    virtual HRESULT GetCodecFormatCount(WmMajorType major, DWORD codec, DWORD* count) = 0;
    virtual HRESULT GetCodecFormat(WmMajorType major, DWORD codec, DWORD format, WmStreamConfig* config) = 0;
};
HRESULT WMCreateProfileManager(std::unique_ptr<IWMProfileManager>* manager);

// Where a writer's file goes.
class IWMWriterFileSink {
public:
    virtual ~IWMWriterFileSink() = default;
    virtual HRESULT Open(const std::string& path) = 0;
    virtual HRESULT Close() = 0;
};
HRESULT WMCreateWriterFileSink(std::unique_ptr<IWMWriterFileSink>* sink);

// Encodes 16-bit interleaved PCM of the profile's audio rate and channels (input 0).
class IWMWriter {
public:
    virtual ~IWMWriter() = default;  // an unfinished file is abandoned
    virtual HRESULT SetProfile(const WmProfile* profile) = 0;
    virtual HRESULT AddSink(IWMWriterFileSink* sink) = 0;
    virtual HRESULT BeginWriting() = 0;
    virtual HRESULT AllocateSample(DWORD size, std::unique_ptr<INSSBuffer>* sample) = 0;
    virtual HRESULT WriteSample(DWORD input, QWORD sampleTime, DWORD flags, INSSBuffer* sample) = 0;
    virtual HRESULT EndWriting() = 0;
};
HRESULT WMCreateWriter(void* certificate, std::unique_ptr<IWMWriter>* writer);

// Reads and rewrites a file's header attributes. Flush writes the changes (through a
// temporary file renamed over the original); Close without Flush drops them.
class IWMMetadataEditor {
public:
    virtual ~IWMMetadataEditor() = default;
    virtual HRESULT Open(const std::string& path) = 0;
    virtual HRESULT Flush() = 0;
    // After a failed Flush: the file rewrite's message, empty when the failure was not the
    // file's (a header that could not be built, a file changed since Open).
    virtual std::string FlushError() const = 0;
    virtual HRESULT Close() = 0;
    virtual IWMHeaderInfo* QueryHeaderInfo() = 0;  // null before Open
};
HRESULT WMCreateEditor(std::unique_ptr<IWMMetadataEditor>* editor);
// The play duration an ASF file's header records, in 100-ns units without the preroll;
// false when it records none.
bool AsfHeaderDuration(const std::string& path, QWORD* duration);
