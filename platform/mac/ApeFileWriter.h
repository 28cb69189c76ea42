// Writes a complete APE file: frames are compressed and written as PCM arrives;
// the descriptor, header and seek table are filled in when the stream ends.
#pragma once
#include "platform/mac/ApeFramePool.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ape {

// Error codes of the APE writer and reader.
constexpr int kErrorNone = 0;
constexpr int kErrorUndefined = -1;
constexpr int kErrorRead = 1000;
constexpr int kErrorWrite = 1001;
constexpr int kErrorInvalidInput = 1002;
constexpr int kErrorUnsupportedFormat = 1004;
constexpr int kErrorNotStarted = 1005;
constexpr int kErrorMemory = 2000;
constexpr int kErrorBadParameter = 5000;

class CFileWriter {
public:
    CFileWriter() = default;
    ~CFileWriter();  // an unfinished file is closed; removing it is its caller's part
    CFileWriter(const CFileWriter&) = delete;
    CFileWriter& operator=(const CFileWriter&) = delete;

    // expectedBytes is only a hint for the seek table's size; 0 or less when not
    // known. blocksPerFrame 0 takes the level's default; helpers caps the helper threads
    // that compress beside the caller, 0 for the pool's own cap.
    int Start(const std::string& path, int channels, int bitsPerSample, int sampleRate, std::int64_t expectedBytes,
              int level, std::uint32_t blocksPerFrame = 0, unsigned helpers = 0);
    // kErrorWrite leaves errno as the system gave it for the failed write.
    int AddData(const void* data, std::size_t bytes);
    // A file that could not be finished is closed and left as it is, errno as above.
    int Finish();

private:
    int EncodeFrames(bool flush);
    int WriteReadyFrames(bool all);
    int WriteFailed();  // marks the writer failed, keeps errno; kErrorWrite
    int WriteHeaders(std::FILE* f) const;
    int MoveAudioForExactTable();
    void Close();

    std::string m_path;
    std::FILE* m_file = nullptr;
    std::unique_ptr<CFramePool> m_pool;
    int m_channels = 0;
    int m_bits = 0;
    int m_sampleRate = 0;
    int m_level = 0;
    std::uint32_t m_blockAlign = 0;
    std::uint32_t m_blocksPerFrame = 0;
    std::uint32_t m_reservedFrames = 0;  // seek table entries reserved at the start
    std::uint32_t m_finalFrameBlocks = 0;
    std::vector<std::uint8_t> m_pcm;      // PCM not yet making up a whole frame
    std::size_t m_pcmUsed = 0;
    std::vector<std::uint8_t> m_frame;    // one compressed frame, being written
    std::vector<std::uint64_t> m_frameOffsets;  // from the start of the audio data
    std::uint64_t m_audioBytes = 0;
    bool m_failed = false;
    int m_errno = 0;  // the system's error of the first failed write
};

}  // namespace ape
