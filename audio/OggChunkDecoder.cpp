#include "audio/OggChunkDecoder.h"

#include <vorbis/vorbisfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <new>

namespace {
// Samples read on past a chunk's end: more than one packet gives, so the packet after
// the one that crosses the end is decoded too. A gap in the data there is seen by this
// chunk's decode; the next chunk's seek would step over it.
constexpr std::int64_t kCheckSamples = 4097;

// A worker's view of the held file: pread at a position of its own.
struct HeldFile {
    int fd;
    std::int64_t at = 0;
};

size_t ReadHeld(void* ptr, size_t size, size_t count, void* source)
{
    auto* f = static_cast<HeldFile*>(source);
    if (size == 0)
        return 0;
    size_t want = size * count, got = 0;
    while (got < want) {
        ssize_t n = pread(f->fd, static_cast<char*>(ptr) + got, want - got, static_cast<off_t>(f->at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        f->at += n;
    }
    return got / size;
}

int SeekHeld(void* source, ogg_int64_t offset, int whence)
{
    auto* f = static_cast<HeldFile*>(source);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = f->at;
    } else if (whence == SEEK_END) {
        struct stat st {};
        if (fstat(f->fd, &st) != 0)
            return -1;
        base = st.st_size;
    } else if (whence != SEEK_SET) {
        return -1;
    }
    if (offset < -base)
        return -1;
    f->at = base + offset;
    return 0;
}

long TellHeld(void* source) { return static_cast<long>(static_cast<HeldFile*>(source)->at); }

struct ChunkWorker {
    explicit ChunkWorker(int fd) : file{fd}
    {
        const ov_callbacks callbacks = {ReadHeld, SeekHeld, nullptr, TellHeld};  // the reader closes the file
        opened = ov_open_callbacks(&file, &vf, nullptr, 0, callbacks) == 0;
    }
    ~ChunkWorker()
    {
        if (opened)
            ov_clear(&vf);
    }
    ChunkWorker(const ChunkWorker&) = delete;
    ChunkWorker& operator=(const ChunkWorker&) = delete;

    HeldFile file;
    OggVorbis_File vf;
    bool opened = false;
    bool fresh = true;  // still at the start of the file
};

}  // namespace

COggChunkDecoder::COggChunkDecoder(int fd, std::int64_t from, std::int64_t to, std::int64_t total, int channels,
                                   unsigned workers, std::int64_t chunkSamples)
    : m_fd(fd), m_from(from), m_to(std::max(from, to)), m_total(total), m_chunk(std::max<std::int64_t>(1, chunkSamples)),
      m_count((m_to - m_from + m_chunk - 1) / m_chunk), m_frameBytes(std::max(1, channels) * 2),
      m_chunks(m_count, [this] { return MakeFill(); }, static_cast<int>(workers), 2 * static_cast<int>(std::max(workers, 1u)))
{
}

COggChunkDecoder::~COggChunkDecoder() { m_stop = true; }

std::int64_t COggChunkDecoder::Position() const { return std::min(m_to, m_from + m_current * m_chunk); }

const std::vector<char>* COggChunkDecoder::Next()
{
    if (m_handed) {
        ++m_current;
        m_handed = false;
    }
    if (m_failed || m_current >= m_count)
        return nullptr;
    Chunk* c = nullptr;
    try {
        c = &m_chunks.Take();
    } catch (const std::bad_alloc&) {
        // Short of memory: the rest is left to a plain decode, as after a failed chunk.
    }
    if (!c || !c->ok) {
        m_failed = true;
        return nullptr;
    }
    m_handed = true;
    return &c->pcm;
}

COrderedMap<COggChunkDecoder::Chunk>::Fill COggChunkDecoder::MakeFill()
{
    auto worker = std::make_shared<ChunkWorker>(m_fd);
    return [this, worker](std::int64_t index, Chunk& c) {
        c.ok = worker->opened && Decode(&worker->vf, worker->fresh, index, c.pcm);
    };
}

bool COggChunkDecoder::Decode(void* file, bool& fresh, std::int64_t index, std::vector<char>& pcm)
{
    auto* vf = static_cast<OggVorbis_File*>(file);
    const std::int64_t from = m_from + index * m_chunk, to = std::min(m_to, from + m_chunk);
    // A file just opened stands where a decode from the start begins.
    if (!(fresh && from == 0) && ov_pcm_seek(vf, from) != 0)
        return false;
    fresh = false;
    if (ov_pcm_tell(vf) != from)
        return false;
    const std::size_t want = static_cast<std::size_t>(to - from) * static_cast<std::size_t>(m_frameBytes);
    pcm.resize(want);
    std::size_t got = 0;
    int section = 0;
    while (got < want) {
        if (m_stop)
            return false;
        long n = ov_read(vf, pcm.data() + got, static_cast<int>(std::min<std::size_t>(want - got, 1 << 16)), 0, 2, 1, &section);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    if (ov_pcm_tell(vf) != to)
        return false;
    // Past the chunk: a gap or a damaged packet there, or (at the end of the file) more
    // samples than the file's length says, are left to a decode of the plain kind.
    const std::int64_t check = to < m_total ? kCheckSamples : INT64_MAX;
    char scratch[16384];
    for (std::int64_t read = 0; read < check;) {
        long n = ov_read(vf, scratch, sizeof scratch, 0, 2, 1, &section);
        if (n < 0 || (n > 0 && to >= m_total))
            return false;
        if (n == 0)
            break;
        read += n / m_frameBytes;
    }
    return true;
}
