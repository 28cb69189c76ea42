/*
 * Exposes the APE reader and writer classes as a flat, C-style library that is found at run time
 * by module name and procedure name. A caller loads the module, resolves procedures from a fixed
 * table, then works through opaque handles that Create hands out and Destroy deletes. Handles are
 * cast back without a type check, so a decompressor handle must not reach a compressor call. One
 * process-wide state can make loading or the version check fail.
 */
#include "platform/mac/MacLib.h"

#include "platform/mac/ApeFileReader.h"
#include "platform/mac/ApeFileWriter.h"
#include "platform/mac/ApeFormat.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

std::atomic<MacLibraryState> g_state{MacLibraryState::Present};

// What a compress handle points to: the writer plus a flag that lets Start succeed once per
// handle.
struct Compressor {
    ape::CFileWriter writer;
    bool started = false;
};

ape::CFileReader* Reader(APE_DECOMPRESS_HANDLE h) { return static_cast<ape::CFileReader*>(h); }
Compressor* Comp(APE_COMPRESS_HANDLE h) { return static_cast<Compressor*>(h); }

}  // namespace

// Stays outside the unnamed namespace because the header declares MacModule globally; inside, it
// would be a different type.
struct MacModule {
    const char* name;
};

namespace {

const MacModule g_module{MAC_LIBRARY_NAME};

struct Export {
    const char* name;
    void* proc;
};

// The casts erase the signatures, so a caller must cast each pointer back to the exact type
// declared in the header.
const Export g_exports[] = {
    {"GetInterfaceCompatibility", reinterpret_cast<void*>(&GetInterfaceCompatibility)},
    {"c_APEDecompress_Create", reinterpret_cast<void*>(&c_APEDecompress_Create)},
    {"c_APEDecompress_Destroy", reinterpret_cast<void*>(&c_APEDecompress_Destroy)},
    {"c_APEDecompress_GetData", reinterpret_cast<void*>(&c_APEDecompress_GetData)},
    {"c_APEDecompress_Seek", reinterpret_cast<void*>(&c_APEDecompress_Seek)},
    {"c_APEDecompress_GetInfo", reinterpret_cast<void*>(&c_APEDecompress_GetInfo)},
    {"c_APECompress_Create", reinterpret_cast<void*>(&c_APECompress_Create)},
    {"c_APECompress_Destroy", reinterpret_cast<void*>(&c_APECompress_Destroy)},
    {"c_APECompress_Start", reinterpret_cast<void*>(&c_APECompress_Start)},
    {"c_APECompress_AddData", reinterpret_cast<void*>(&c_APECompress_AddData)},
    {"c_APECompress_Finish", reinterpret_cast<void*>(&c_APECompress_Finish)},
};

}  // namespace

MAC_MODULE MacLoadLibrary(const char* fileName)
{
    // The whole name must match, case included: "macdll.dll" or a name with a directory in front
    // is refused.
    if (!fileName || std::strcmp(fileName, MAC_LIBRARY_NAME) != 0 || g_state == MacLibraryState::Missing)
        return nullptr;
    return &g_module;
}

// The module is a static object, so there is nothing to release and resolved procedures keep
// working.
void MacFreeLibrary(MAC_MODULE) {}

void* MacGetProcAddress(MAC_MODULE module, const char* procName)
{
    // Compares identity, so the null from a failed load resolves nothing.
    if (module != &g_module || !procName)
        return nullptr;
    for (const Export& e : g_exports)
        if (std::strcmp(e.name, procName) == 0)
            return e.proc;
    return nullptr;
}

void MacSetLibraryState(MacLibraryState state) { g_state = state; }

int GetInterfaceCompatibility(int version, int, HWND)
{
    // This state still lets the module load; only this check fails.
    if (g_state == MacLibraryState::Incompatible)
        return -1;
    // Accepts 3950 through 3990 inclusive; 3949 and 3991 both give -1.
    return version >= 3950 && version <= MAC_INTERFACE_VERSION ? 0 : -1;
}

APE_DECOMPRESS_HANDLE c_APEDecompress_Create(const char* fileName, int* errorCode)
{
    if (!fileName) {
        if (errorCode)
            *errorCode = ape::kErrorBadParameter;
        return nullptr;
    }
    // Release passes ownership to the caller, who must give the handle to c_APEDecompress_Destroy.
    return ape::CFileReader::Open(fileName, errorCode).release();
}

void c_APEDecompress_Destroy(APE_DECOMPRESS_HANDLE handle) { delete Reader(handle); }

int c_APEDecompress_GetData(APE_DECOMPRESS_HANDLE handle, char* buffer, std::intptr_t blocks,
                            std::intptr_t* blocksRetrieved)
{
    // Cleared before the handle check, so a failed call does not leave an old count behind.
    if (blocksRetrieved)
        *blocksRetrieved = 0;
    if (!handle)
        return ape::kErrorBadParameter;
    std::int64_t got = 0;
    int err = Reader(handle)->GetData(reinterpret_cast<std::uint8_t*>(buffer), blocks, &got);
    // Stored on errors as well, so the caller sees whatever count the reader set.
    if (blocksRetrieved)
        *blocksRetrieved = static_cast<std::intptr_t>(got);
    return err;
}

int c_APEDecompress_Seek(APE_DECOMPRESS_HANDLE handle, std::intptr_t blockOffset)
{
    return handle ? Reader(handle)->Seek(blockOffset) : ape::kErrorBadParameter;
}

std::intptr_t c_APEDecompress_GetInfo(APE_DECOMPRESS_HANDLE handle, int field, std::intptr_t, std::intptr_t)
{
    // 0 also answers unknown fields, so a caller cannot tell either case from a real zero.
    if (!handle)
        return 0;
    const ape::CFileReader& r = *Reader(handle);
    switch (field) {
    case APE_INFO_SAMPLE_RATE: return r.SampleRate();
    case APE_INFO_BITS_PER_SAMPLE: return r.BitsPerSample();
    case APE_INFO_CHANNELS: return r.Channels();
    case APE_INFO_BLOCK_ALIGN: return r.BlockAlign();
    case APE_INFO_LENGTH_MS: return static_cast<std::intptr_t>(r.LengthMs());
    case APE_INFO_AVERAGE_BITRATE: return r.AverageKbps();
    case APE_DECOMPRESS_TOTAL_BLOCKS: return static_cast<std::intptr_t>(r.TotalBlocks());
    default: return 0;
    }
}

APE_COMPRESS_HANDLE c_APECompress_Create(int* errorCode)
{
    // With nothrow, a failed allocation becomes a null handle and kErrorMemory instead of
    // std::bad_alloc.
    auto* c = new (std::nothrow) Compressor();
    if (errorCode)
        *errorCode = c ? ape::kErrorNone : ape::kErrorMemory;
    return c;
}

void c_APECompress_Destroy(APE_COMPRESS_HANDLE handle) { delete Comp(handle); }

int c_APECompress_Start(APE_COMPRESS_HANDLE handle, const char* outputFileName, const WAVEFORMATEX* format,
                        int maxAudioBytes, int compressionLevel, const void* headerData, int headerBytes)
{
    // The handle is tested first because the last condition dereferences it.
    if (!handle || !outputFileName || !format || Comp(handle)->started)
        return ape::kErrorBadParameter;
    // Only a header made by the library itself is supported.
    if (headerData || headerBytes != CREATE_WAV_HEADER_ON_DECOMPRESSION)
        return ape::kErrorBadParameter;
    // Blocks must be tightly packed whole bytes: 16-bit stereo needs 2 * (16 / 8) = 4. The
    // division truncates, so 12-bit stereo would have to claim 2, and the usual 4 is refused.
    if (format->wFormatTag != WAVE_FORMAT_PCM ||
        format->nBlockAlign != format->nChannels * (format->wBitsPerSample / 8))
        return ape::kErrorUnsupportedFormat;
    int err = Comp(handle)->writer.Start(outputFileName, format->nChannels, format->wBitsPerSample,
                                         static_cast<int>(format->nSamplesPerSec), maxAudioBytes,
                                         compressionLevel);
    // A failed start leaves the flag false, so the same handle may try again.
    Comp(handle)->started = err == ape::kErrorNone;
    return err;
}

int c_APECompress_AddData(APE_COMPRESS_HANDLE handle, unsigned char* data, int bytes)
{
    // Negative counts must stop here, since the cast to size_t would turn -1 into a huge size.
    // Null data is accepted with zero bytes.
    if (!handle || bytes < 0 || (bytes > 0 && !data))
        return ape::kErrorBadParameter;
    return Comp(handle)->writer.AddData(data, static_cast<std::size_t>(bytes));
}

int c_APECompress_Finish(APE_COMPRESS_HANDLE handle, unsigned char* terminatingData, int terminatingBytes,
                         int wavTerminatingBytes)
{
    if (!handle)
        return ape::kErrorBadParameter;
    if (terminatingData || terminatingBytes || wavTerminatingBytes)
        return ape::kErrorBadParameter;
    // The started flag stays set, so another file needs a new handle.
    return Comp(handle)->writer.Finish();
}
