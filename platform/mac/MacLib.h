// The Monkey's Audio library as our code drives it: a run-time loaded module
// with C-style decompressor and compressor operations. Here the module is linked
// in; "loading" hands out its operations by name, so the callers keep the
// load-and-resolve contract (and its failure paths).
#pragma once
#include "platform/core/Types.h"
#include "platform/core/WaveFormat.h"

#include <cstdint>

using APE_DECOMPRESS_HANDLE = void*;
using APE_COMPRESS_HANDLE = void*;

// Interface version this program is written against (3.99).
constexpr int MAC_INTERFACE_VERSION = 3990;

// Fields of c_APEDecompress_GetInfo.
constexpr int APE_INFO_SAMPLE_RATE = 1003;
constexpr int APE_INFO_BITS_PER_SAMPLE = 1004;
constexpr int APE_INFO_CHANNELS = 1006;
constexpr int APE_INFO_BLOCK_ALIGN = 1007;
constexpr int APE_INFO_LENGTH_MS = 1017;
constexpr int APE_INFO_AVERAGE_BITRATE = 1018;
constexpr int APE_DECOMPRESS_TOTAL_BLOCKS = 2002;

// Compression levels.
constexpr int COMPRESSION_LEVEL_FAST = 1000;
constexpr int COMPRESSION_LEVEL_NORMAL = 2000;
constexpr int COMPRESSION_LEVEL_HIGH = 3000;
constexpr int COMPRESSION_LEVEL_EXTRA_HIGH = 4000;
constexpr int COMPRESSION_LEVEL_INSANE = 5000;

// Header size for c_APECompress_Start: the library writes the WAV header itself.
constexpr int CREATE_WAV_HEADER_ON_DECOMPRESSION = -1;

// 0 when the library supports the interface version.
int GetInterfaceCompatibility(int version, int displayWarningDialog, HWND parent);

// Returns null and an error code when the file cannot be opened.
APE_DECOMPRESS_HANDLE c_APEDecompress_Create(const char* fileName, int* errorCode);
void c_APEDecompress_Destroy(APE_DECOMPRESS_HANDLE handle);
// Reads up to `blocks` whole blocks (sample frames) into buffer, interleaved, in
// the file's sample width; 0 blocks retrieved at the end. 0 or an error code.
int c_APEDecompress_GetData(APE_DECOMPRESS_HANDLE handle, char* buffer, std::intptr_t blocks,
                            std::intptr_t* blocksRetrieved);
// 0 when the next GetData starts at blockOffset.
int c_APEDecompress_Seek(APE_DECOMPRESS_HANDLE handle, std::intptr_t blockOffset);
std::intptr_t c_APEDecompress_GetInfo(APE_DECOMPRESS_HANDLE handle, int field, std::intptr_t param1 = 0,
                                      std::intptr_t param2 = 0);

APE_COMPRESS_HANDLE c_APECompress_Create(int* errorCode);
void c_APECompress_Destroy(APE_COMPRESS_HANDLE handle);
// maxAudioBytes is the expected PCM size (a hint; 0 or negative when unknown).
int c_APECompress_Start(APE_COMPRESS_HANDLE handle, const char* outputFileName, const WAVEFORMATEX* format,
                        int maxAudioBytes, int compressionLevel, const void* headerData, int headerBytes);
// 0 or an error code.
int c_APECompress_AddData(APE_COMPRESS_HANDLE handle, unsigned char* data, int bytes);
// Completes the file; no terminating data is supported beyond none at all.
int c_APECompress_Finish(APE_COMPRESS_HANDLE handle, unsigned char* terminatingData, int terminatingBytes,
                         int wavTerminatingBytes);

// Run-time loading. The module answers to its file name; the procedures to
// their exported names.
using MAC_MODULE = const struct MacModule*;
MAC_MODULE MacLoadLibrary(const char* fileName);
void MacFreeLibrary(MAC_MODULE module);
void* MacGetProcAddress(MAC_MODULE module, const char* procName);

// Lets tests take the library away or make it refuse the interface version.
enum class MacLibraryState { Present, Missing, Incompatible };
void MacSetLibraryState(MacLibraryState state);

constexpr const char* MAC_LIBRARY_NAME = "MACDll.dll";
