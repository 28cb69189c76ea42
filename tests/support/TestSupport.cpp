/*
 * Supplies the groundwork for tests: temporary folders and mounted disks that their destructors
 * clear away, shell commands with captured output, generated PCM, and recording versions of the
 * writer and the message interface. Helpers that call outside tools pass file names through
 * ShellQuote and run the line with RunCommand, which hands back output and exit status. The
 * recording classes can be called from other threads, so they guard their data with a mutex and
 * hand out copies.
 */
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

CTempDir::CTempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "tunemill-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

CTempDir::~CTempDir()
{
    std::error_code ec;
    // A test may have taken rights away from the folder, and without them its contents could not
    // be removed. The error_code forms report failure without throwing, as a destructor needs.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote ends the quoted part, adds an
    // escaped quote and opens a new part: it's becomes 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int RunCommand(const std::string& command, std::string* out)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    std::string data;
    std::array<char, 65536> buf;
    size_t n;
    // The output is read to its end before pclose waits, so a command that prints more than the
    // pipe holds does not block.
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        data.append(buf.data(), n);
    int status = pclose(p);
    if (out)
        *out = std::move(data);
    // -1 stands for a shell that did not exit normally, as well as for one that could not be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string, just as an empty file does.
    s << f.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string DecodeS16(const std::string& path)
{
    std::string out;
    RunCommand("ffmpeg -v error -i " + ShellQuote(path) + " -f s16le -", &out);
    return out;
}

std::string ProbeAudio(const std::string& path, const std::string& options)
{
    std::string out;
    RunCommand("ffprobe -v error -select_streams a:0 " + options + " " + ShellQuote(path), &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

double SnrDb(const std::string& reference, const std::string& decoded)
{
    const auto* a = reinterpret_cast<const std::int16_t*>(reference.data());
    const auto* b = reinterpret_cast<const std::int16_t*>(decoded.data());
    double signal = 0, noise = 0;
    // Two bytes make a sample, and the longer input's tail is left out.
    for (size_t i = 0; i < std::min(reference.size(), decoded.size()) / 2; ++i) {
        signal += double(a[i]) * a[i];
        noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    // Noise is taken as at least 1, so equal inputs give a finite figure and no division by zero.
    // A signal sum of 1000000 with a noise sum of 100 gives 40 dB.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

int ThreadsNow()
{
    int n = 0;
    // Linux keeps one entry here for each thread of the process, the calling one included.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

bool CCaptureWriter::WriteSamples(const void* data, std::uint64_t bytes)
{
    {
        // The block is stored before UpdateProgress gives its verdict, so a refused block is still
        // part of Data(). The lock is released by then.
        std::lock_guard lock(m_mutex);
        m_data.append(static_cast<const char*>(data), bytes);
        ++m_writes;
    }
    return UpdateProgress(bytes);
}

CMusic::CloseResult CCaptureWriter::CloseOutput()
{
    {
        // Counted before CompleteWriter runs, so a test that waits for the completion finds this
        // close in Closes().
        std::lock_guard lock(m_mutex);
        ++m_closes;
    }
    if (m_bFinalize)
        CompleteWriter();
    return CloseResult::Done;
}

std::string CCaptureWriter::Data() const
{
    std::lock_guard lock(m_mutex);
    return m_data;
}

int CCaptureWriter::Closes() const
{
    std::lock_guard lock(m_mutex);
    return m_closes;
}

int CCaptureWriter::Writes() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

#include "audio/MusicFactory.h"
#include "audio/RangeEnd.h"
#include "platform/core/Window.h"

#include <memory>

bool ReadRecord(const std::string& path, MUSIC_STRUCT& rec)
{
    // Clears whatever the caller's record held from an earlier use.
    rec = MUSIC_STRUCT();
    rec.strPath = path;
    rec.nType = GetMusicType(path);
    return CMusicFactory().GetMusicInfo(rec);
}

bool ConvertThroughFactory(const MUSIC_STRUCT& src, const std::string& dstPath, int dstType, int bitrate)
{
    MUSIC_STRUCT dst = src;
    dst.strPath = dstPath;
    dst.nType = dstType;
    dst.format.nBitrate = bitrate;
    dst.format.nBitsPerSample = 16;
    // The new file is as long as the part to convert, which may be shorter than the source.
    dst.format.llLengthMs = src.format.llConvertMs;
    // Declared before the writer and the reader, so the window outlives both on every way out.
    CRecordingTarget target;
    std::unique_ptr<CMusic> writer(CreateWriterMusic(dst));
    CMusic* r = nullptr;
    InitSrcMusic(src, &r);
    // Declared after the writer, so on an early return the reader is destroyed first as well.
    std::unique_ptr<CMusic> reader(r);
    if (!writer || !reader)
        return false;
    // Set before the conversion starts, because the wait below depends on the message sent to this
    // window.
    writer->m_hNotifyWnd = target.Handle();
    writer->m_bStopAtLength = RangeLengthMs(src.format) >= 0;
    if (!writer->InitWriter() || !reader->StartConvert(writer.get()))
        return false;
    bool finished = target.WaitFor(WM_MUSIC_FINISHED, std::chrono::seconds(60)).has_value();
    reader.reset();  // joins the reader's thread before the writer goes
    return finished;
}

CReportCatcher::CReportCatcher() { SetMessageUi(this); }

// This restores the default and not an earlier catcher, so catchers must not be nested.
CReportCatcher::~CReportCatcher() { SetMessageUi(nullptr); }

void CReportCatcher::AppendToSink(HWND, const std::string& line)
{
    std::lock_guard lock(m_mutex);
    m_reports.push_back({false, line});
}

int CReportCatcher::MessageBox(HWND, const std::string& text, const std::string&, UINT)
{
    std::lock_guard lock(m_mutex);
    m_reports.push_back({true, text});
    // The same answer goes to each box until SetAnswer changes it.
    return m_answer;
}

void CReportCatcher::FlashMainWindow()
{
    std::lock_guard lock(m_mutex);
    ++m_flashes;
}

std::vector<std::string> CReportCatcher::Texts() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const Report& r : m_reports)
        texts.push_back(r.text);
    return texts;
}

std::vector<std::string> CReportCatcher::Boxes() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const Report& r : m_reports)
        if (r.box)
            texts.push_back(r.text);
    return texts;
}

int CReportCatcher::Flashes() const
{
    std::lock_guard lock(m_mutex);
    return m_flashes;
}

void CReportCatcher::SetAnswer(int answer)
{
    std::lock_guard lock(m_mutex);
    m_answer = answer;
}

void CReportCatcher::Clear()
{
    std::lock_guard lock(m_mutex);
    m_reports.clear();
    // The answer chosen with SetAnswer stays in force.
    m_flashes = 0;
}

#include <algorithm>
#include <gtest/gtest.h>

std::string RunPythonScript(const std::string& script, const std::string& args)
{
    CTempDir dir;
    std::string file = dir.File("script.py");
    WriteFileBytes(file, script);
    std::string out;
    // The encoding is fixed so that output does not depend on the locale, and errors join the
    // output so that a failure message shows the script's own report.
    int rc = RunCommand("PYTHONIOENCODING=utf-8 /usr/bin/python3 " + ShellQuote(file) + " " + args + " 2>&1", &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
}

std::vector<std::string> TextLines(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    // Only "\n" ends a line, so a "\r" before it stays. A final "\n" adds no empty line: "a\nb\n"
    // gives two lines.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& prefix)
{
    // Searching backwards from position 0 can match only at the start, so the rest of the line is
    // not scanned.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::string Noise(std::size_t bytes, unsigned seed)
{
    std::string s(bytes, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        // Taken from the middle bits, because the low bits of such a generator repeat after a
        // short cycle.
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

std::string MakePcm(PcmSignal signal, int channels, int bits, std::size_t blocks, std::uint32_t seed)
{
    std::string out;
    std::uint32_t rnd = seed;
    auto next = [&rnd] {
        rnd = rnd * 1664525u + 1013904223u;
        // Drops the low 8 bits, which vary least; 24 bits remain.
        return rnd >> 8;
    };
    for (std::size_t n = 0; n < blocks; ++n) {
        for (int c = 0; c < channels; ++c) {
            std::int32_t v = 0;  // as 16-bit
            switch (signal) {
            case PcmSignal::SineNoise:
                // The noise runs from -500 to 500, so the sum stays within 12500 either way. One
                // cycle takes about 100 frames, and each channel is shifted by one radian from the
                // one before.
                v = static_cast<std::int32_t>(12000 * std::sin(n * 0.0627 + c)) + static_cast<std::int32_t>(next() % 1001) - 500;
                break;
            // Maps 0 to 65535 onto the full range of -32768 to 32767.
            case PcmSignal::WhiteNoise: v = static_cast<std::int32_t>(next() & 0xFFFF) - 32768; break;
            // The level flips every 50 frames, with the first channel opposite to the others: in
            // frames 0 to 49 it is at 32767 and they are at -32768.
            case PcmSignal::Square: v = ((n / 50) % 2 == 0) == (c == 0) ? 32767 : -32768; break;
            case PcmSignal::Silence: break;
            }
            if (bits == 8) {
                // Keeps the high byte and moves it to the unsigned range: -32768 becomes 0, 0
                // becomes 128 and 32767 becomes 255.
                out.push_back(static_cast<char>((v >> 8) + 128));
            } else {
                // Any depth other than 8 is written as 16 bits, low byte first.
                out.push_back(static_cast<char>(v & 0xFF));
                out.push_back(static_cast<char>((v >> 8) & 0xFF));
            }
        }
    }
    return out;
}

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Unsigned, so that bytes from 0x80 up do not give a negative index; 0xE9 becomes "e9".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

CSmallDisk::CSmallDisk(std::size_t bytes) : m_path(m_dir.File("disk"))
{
    if (mkdir(m_path.c_str(), 0700) != 0)
        return;
    const std::string options = "size=" + std::to_string(bytes);
    // tmpfs rounds the size up to whole pages, so a small disk can hold a little more than asked.
    m_mounted = mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

CSmallDisk::~CSmallDisk()
{
    // Detaching works even while a file on the disk is open. It comes before m_dir is destroyed,
    // which then finds an ordinary folder to remove.
    if (m_mounted)
        umount2(m_path.c_str(), MNT_DETACH);
}

CFatDisk::CFatDisk() : m_path(m_dir.File("fat"))
{
    // The steps are chained, so a missing tool or a failed format leaves the disk unmounted and
    // Mounted() false.
    if (mkdir(m_path.c_str(), 0700) == 0 &&
        RunCommand("command -v fusefat >/dev/null && truncate -s 64M " + ShellQuote(m_dir.File("image")) +
                   " && mkfs.vfat " + ShellQuote(m_dir.File("image")) + " >/dev/null 2>&1") == 0)
        m_mounted = Mount();
}

CFatDisk::~CFatDisk()
{
    // The lazy umount is the second choice, for when fusermount cannot release the folder.
    if (m_mounted)
        RunCommand("fusermount -u " + ShellQuote(m_path) + " 2>/dev/null || umount -l " + ShellQuote(m_path));
}

bool CFatDisk::Mount()
{
    return RunCommand("fusefat -o rw+ " + ShellQuote(m_dir.File("image")) + " " + ShellQuote(m_path) +
                      " >/dev/null 2>&1") == 0;
}

bool CFatDisk::Remount()
{
    // The image is not formatted again, so files written before are still there afterwards.
    m_mounted = RunCommand("fusermount -u " + ShellQuote(m_path)) == 0 && Mount();
    return m_mounted;
}

std::string WithoutOggSerials(std::string data)
{
    size_t at = 0;
    // A page header has 27 bytes, the last of which counts the segments. The walk goes from page
    // to page and stops at the first bytes that do not start one.
    while (at + 27 <= data.size() && data.compare(at, 4, "OggS") == 0) {
        const size_t segments = static_cast<unsigned char>(data[at + 26]);
        if (at + 27 + segments > data.size())
            break;
        // The body is as long as its segment sizes together: 255, 255 and 40 make 550 bytes, and
        // the next page starts 27 + 3 + 550 = 580 bytes on.
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += static_cast<unsigned char>(data[at + 27 + i]);
        // The serial number is at 14 and the checksum, which covers it, at 22; both must go for
        // two files to match. Four bytes replace four, so later positions hold.
        data.replace(at + 14, 4, 4, '\0');
        data.replace(at + 22, 4, 4, '\0');
        at += 27 + segments + body;
    }
    return data;
}

std::string AsNobody(const std::function<std::string()>& op)
{
    if (geteuid() != 0)
        return op();
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The groups go first and the user last, because after setuid the process no longer has
        // the right to change its groups.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        // A data folder of its own, as every user has.
        char config[] = "/tmp/tunemill-nobody-XXXXXX";
        if (!mkdtemp(config) || setenv("XDG_CONFIG_HOME", config, 1) != 0)
            _exit(2);
        const std::string text = op();
        std::error_code ec;
        std::filesystem::remove_all(config, ec);
        // _exit skips the exit handlers and unwritten stream buffers copied from the parent, which
        // would otherwise run or print twice.
        _exit(write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    // While the parent held this end open, its read would never see the end of the text.
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    // Read to the end before waiting, so a text larger than the pipe holds does not leave both
    // processes stuck.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

pid_t EndedPid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status = 0;
    // Collecting the status removes the zombie, so the id no longer names a process.
    waitpid(pid, &status, 0);
    return pid;
}

bool GiveAclAndAttribute(const std::string& path)
{
    return RunCommand("setfacl -m u:nobody:---,g:nogroup:rw " + ShellQuote(path) + " 2>/dev/null") == 0 &&
           RunCommand("setfattr -n user.x -v kept " + ShellQuote(path) + " 2>/dev/null") == 0;
}

std::string AccessOf(const std::string& path)
{
    std::string acl, attrs;
    // Error text becomes part of the result, so a failed query does not look like an empty list.
    RunCommand("getfacl -cp " + ShellQuote(path) + " 2>&1", &acl);
    // The pattern "-" takes in all attributes; by default getfattr shows those in the user
    // namespace.
    RunCommand("getfattr -hd -m - --absolute-names " + ShellQuote(path) + " 2>&1", &attrs);
    return acl + attrs;
}
