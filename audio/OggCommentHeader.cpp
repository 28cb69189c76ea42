#include "audio/OggCommentHeader.h"

#include "platform/core/FileRewrite.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kCantAccess = "Can't access the file.";
constexpr const char* kBadHeader = "Invalid Vorbis bitstream header.";
constexpr const char* kWriteFailed = "Write Ogg failed.";

constexpr long kReadChunk = 65536;
constexpr int kPageNumberOffset = 18;  // of the 32-bit page sequence number in a page header

void Put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t Get32(const std::string& in, size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

// Pages of a file in order. Bytes between pages that do not form a page are handed
// back so that they can be copied too.
class CPageReader {
public:
    explicit CPageReader(FILE* file) : m_file(file) { ogg_sync_init(&m_sync); }
    ~CPageReader() { ogg_sync_clear(&m_sync); }
    CPageReader(const CPageReader&) = delete;
    CPageReader& operator=(const CPageReader&) = delete;

    // 1: a page; 0: end of file; -1: a read error, or skipped bytes when `skipped` is null.
    int Next(ogg_page& page, std::string* skipped)
    {
        for (;;) {
            const unsigned char* at = m_sync.data ? m_sync.data + m_sync.returned : nullptr;
            long r = ogg_sync_pageseek(&m_sync, &page);
            if (r > 0)
                return 1;
            if (r < 0) {
                if (!skipped || !at)
                    return -1;
                skipped->append(reinterpret_cast<const char*>(at), static_cast<size_t>(-r));
                continue;
            }
            if (m_eof)
                return 0;
            char* buffer = ogg_sync_buffer(&m_sync, kReadChunk);
            if (!buffer)
                return -1;
            size_t n = std::fread(buffer, 1, kReadChunk, m_file);
            if (std::ferror(m_file))
                return -1;
            if (n == 0)
                m_eof = true;
            else
                ogg_sync_wrote(&m_sync, static_cast<long>(n));
        }
    }

    // What is left at the end of the file without forming a page.
    std::string Rest() const
    {
        if (!m_sync.data || m_sync.fill <= m_sync.returned)
            return {};
        return std::string(reinterpret_cast<const char*>(m_sync.data + m_sync.returned),
                           static_cast<size_t>(m_sync.fill - m_sync.returned));
    }

private:
    FILE* m_file;
    ogg_sync_state m_sync;
    bool m_eof = false;
};

struct StreamState {
    ogg_stream_state s{};
    explicit StreamState(int serial) { ogg_stream_init(&s, serial); }
    ~StreamState() { ogg_stream_clear(&s); }
    StreamState(const StreamState&) = delete;
    StreamState& operator=(const StreamState&) = delete;
};

struct FileCloser {
    FILE* f;
    ~FileCloser() { if (f) std::fclose(f); }
};

bool WriteAll(FILE* f, const void* data, size_t bytes)
{
    return bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes;
}

bool WritePage(FILE* f, const ogg_page& page)
{
    return WriteAll(f, page.header, static_cast<size_t>(page.header_len)) &&
           WriteAll(f, page.body, static_cast<size_t>(page.body_len));
}

// The three header packets of the first stream, and how many pages they took.
struct Headers {
    int serial = 0;
    std::string packets[3];
    int pages = 0;
};

bool ReadHeaders(CPageReader& reader, Headers& h)
{
    ogg_page page;
    if (reader.Next(page, nullptr) != 1 || !ogg_page_bos(&page))
        return false;
    h.serial = ogg_page_serialno(&page);
    StreamState stream(h.serial);
    int count = 0;
    for (;;) {
        // Another stream mixed in among the headers is not something we can re-page safely.
        if (ogg_page_serialno(&page) != h.serial || ogg_stream_pagein(&stream.s, &page) != 0)
            return false;
        ++h.pages;
        ogg_packet packet;
        int r;
        while (count < 3 && (r = ogg_stream_packetout(&stream.s, &packet)) != 0) {
            if (r < 0 || packet.bytes < 0)
                return false;
            h.packets[count++].assign(reinterpret_cast<const char*>(packet.packet), static_cast<size_t>(packet.bytes));
        }
        if (count == 3)
            // Audio must start on a fresh page, or its pages could not be copied as they are.
            return stream.s.body_fill == stream.s.body_returned;
        if (reader.Next(page, nullptr) != 1)
            return false;
    }
}

// Checks the headers with the decoder and takes out the comment entries and the vendor.
bool ParseHeaders(const Headers& h, std::string& vendor, VorbisCommentList& entries)
{
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
        ogg_packet p{};
        p.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(h.packets[i].data()));
        p.bytes = static_cast<long>(h.packets[i].size());
        p.b_o_s = i == 0;
        p.packetno = i;
        ok = vorbis_synthesis_headerin(&vi, &vc, &p) == 0;
    }
    if (ok) {
        for (int i = 0; i < vc.comments; ++i) {
            if (vc.user_comments && vc.comment_lengths && vc.user_comments[i] && vc.comment_lengths[i] >= 0)
                entries.emplace_back(vc.user_comments[i], static_cast<size_t>(vc.comment_lengths[i]));
        }
        // The vendor is taken from the packet itself, so that it is kept byte for byte.
        const std::string& c = h.packets[1];
        ok = c.size() >= 11;
        if (ok) {
            std::uint32_t len = Get32(c, 7);
            ok = len <= c.size() - 11;
            if (ok)
                vendor = c.substr(11, len);
        }
    }
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return ok;
}

// Writes the new header pages; returns how many pages they took, or -1.
int WriteHeaders(FILE* out, const Headers& h, const std::string& comments)
{
    StreamState stream(h.serial);
    const std::string* packets[3] = {&h.packets[0], &comments, &h.packets[2]};
    int pages = 0;
    for (int i = 0; i < 3; ++i) {
        ogg_packet p{};
        p.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(packets[i]->data()));
        p.bytes = static_cast<long>(packets[i]->size());
        p.b_o_s = i == 0;
        p.packetno = i;
        if (ogg_stream_packetin(&stream.s, &p) != 0)
            return -1;
        // The identification header has the first page to itself; the other two end theirs.
        if (i == 0 || i == 2) {
            ogg_page page;
            while (ogg_stream_flush(&stream.s, &page) != 0) {
                if (!WritePage(out, page))
                    return -1;
                ++pages;
            }
        }
    }
    return pages;
}

}  // namespace

std::string BuildVorbisCommentPacket(const std::string& vendor, const VorbisCommentList& entries)
{
    std::string p;
    p += '\x03';
    p += "vorbis";
    Put32(p, static_cast<std::uint32_t>(vendor.size()));
    p += vendor;
    Put32(p, static_cast<std::uint32_t>(entries.size()));
    for (const std::string& e : entries) {
        Put32(p, static_cast<std::uint32_t>(e.size()));
        p += e;
    }
    p += '\x01';  // framing bit
    return p;
}

bool RewriteVorbisComments(const std::string& path,
                           const std::function<VorbisCommentList(const VorbisCommentList&)>& edit,
                           std::string* error)
{
    // Through a link, the file it names is the one rewritten; one its owner keeps from
    // writes is refused.
    CFileRewrite rewrite;
    if (!rewrite.Begin(path)) {
        *error = rewrite.Error();
        return false;
    }
    FileCloser in{std::fopen(rewrite.Target().c_str(), "rb")};
    if (!in.f) {
        *error = kCantAccess;
        return false;
    }
    CPageReader reader(in.f);
    Headers h;
    std::string vendor;
    VorbisCommentList entries;
    if (!ReadHeaders(reader, h) || !ParseHeaders(h, vendor, entries)) {
        *error = kBadHeader;
        return false;
    }
    std::string comments = BuildVorbisCommentPacket(vendor, edit(entries));

    const int fd = dup(rewrite.Fd());
    FileCloser out{fd >= 0 ? fdopen(fd, "wb") : nullptr};
    if (!out.f) {
        *error = RewriteWriteError(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    auto fail = [&](const char* message) {
        std::fclose(out.f);
        out.f = nullptr;
        *error = message;
        return false;
    };

    int pages = WriteHeaders(out.f, h, comments);
    if (pages < 0)
        return fail(kWriteFailed);
    const long shift = pages - h.pages;

    ogg_page page;
    std::string skipped;
    bool renumber = shift != 0;
    int r;
    while ((r = reader.Next(page, &skipped)) == 1) {
        if (!WriteAll(out.f, skipped.data(), skipped.size()))
            return fail(kWriteFailed);
        skipped.clear();
        if (renumber && ogg_page_serialno(&page) == h.serial) {
            std::uint32_t n = static_cast<std::uint32_t>(ogg_page_pageno(&page) + shift);
            for (int i = 0; i < 4; ++i)
                page.header[kPageNumberOffset + i] = static_cast<unsigned char>(n >> (8 * i));
            ogg_page_checksum_set(&page);
            // A later link may reuse the serial number and starts its own count.
            if (ogg_page_eos(&page))
                renumber = false;
        }
        if (!WritePage(out.f, page))
            return fail(kWriteFailed);
    }
    if (r < 0)
        return fail(kCantAccess);
    skipped += reader.Rest();
    if (!WriteAll(out.f, skipped.data(), skipped.size()) || std::fflush(out.f) != 0)
        return fail(kWriteFailed);
    int closed = std::fclose(out.f);
    out.f = nullptr;
    if (closed != 0) {
        *error = kWriteFailed;
        return false;
    }
    if (!rewrite.Commit()) {
        *error = rewrite.Error();
        return false;
    }
    return true;
}
