// Decodes a stretch of a seekable, single-link Ogg Vorbis file on a few threads at once.
// The workers read the file its reader holds open, each at a position of its own: the
// path may name another file by now.
// The stretch is cut into chunks of samples; each is decoded from a seek to its first
// sample (libvorbisfile decodes the packet before a seek point again, so a chunk's
// samples are those a decode from the start gives) and handed out in order. Only a
// bounded number of chunks is ahead of the one handed out.
#pragma once
#include "platform/core/OrderedMap.h"

#include <atomic>
#include <cstdint>
#include <vector>

class COggChunkDecoder {
public:
    static constexpr std::int64_t kChunkSamples = 1 << 17;

    // Samples [from, to) of the file open as `fd` (left open), of `channels` channels
    // (16-bit PCM as ov_read gives it); total: the file's sample count. Up to `workers`
    // threads help, as processors are free; without them Next decodes each chunk itself.
    COggChunkDecoder(int fd, std::int64_t from, std::int64_t to, std::int64_t total, int channels, unsigned workers,
                     std::int64_t chunkSamples = kChunkSamples);
    ~COggChunkDecoder();  // stops and joins the workers
    COggChunkDecoder(const COggChunkDecoder&) = delete;
    COggChunkDecoder& operator=(const COggChunkDecoder&) = delete;

    // The next chunk, valid until the next call; waits for it. Null after the last one, or
    // when a chunk did not decode cleanly (damaged data, a failed seek or read): Failed()
    // then says so, and Position() where that chunk begins.
    const std::vector<char>* Next();
    bool Failed() const { return m_failed; }
    // The sample at which the next chunk begins (after the last one: `to`).
    std::int64_t Position() const;

private:
    struct Chunk {
        bool ok = false;
        std::vector<char> pcm;
    };

    // A decoder of the thread's own on the held file, and what it does with a chunk.
    COrderedMap<Chunk>::Fill MakeFill();
    bool Decode(void* vf, bool& fresh, std::int64_t index, std::vector<char>& pcm);

    const int m_fd;
    const std::int64_t m_from, m_to, m_total, m_chunk, m_count;
    const int m_frameBytes;
    std::atomic<bool> m_stop{false};  // a chunk in progress is given up
    std::int64_t m_current = 0;       // the chunk Next hands out (or has handed out)
    bool m_handed = false;            // m_current is out with the caller
    bool m_failed = false;
    COrderedMap<Chunk> m_chunks;  // last: its threads use the members above
};
