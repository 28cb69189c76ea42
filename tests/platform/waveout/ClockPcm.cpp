// An ALSA output for tests whose audio is heard only as fast as the test lets it be:
// what is written waits in the device until tmclock_allow() hands out frames, and what
// has been heard is kept for comparison. Loaded by ALSA as the PCM type "tmclock"; the
// test reaches the same instance through dlopen (see ClockPcm.h).
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Shared {
    std::mutex mutex;
    std::string pending;  // written, not yet heard
    std::string heard;
    unsigned long credit = 0;
    bool free = false;    // everything is heard at once
    int wakeFd = -1;      // of the open device
    int opens = 0;
    unsigned channels = 0;
    unsigned rate = 0;
    int format = -1;
};

Shared& State()
{
    static Shared s;
    return s;
}

struct Clock {
    snd_pcm_ioplug_t io{};
    snd_pcm_uframes_t position = 0;  // frames heard since the last prepare
    unsigned frameBytes = 0;
    int wakeFd = -1;
};

int Start(snd_pcm_ioplug_t*) { return 0; }

int Stop(snd_pcm_ioplug_t*)
{
    std::lock_guard lock(State().mutex);
    State().pending.clear();  // a drop loses what was not heard
    return 0;
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io)
{
    auto* c = static_cast<Clock*>(io->private_data);
    Shared& s = State();
    std::lock_guard lock(s.mutex);
    unsigned long frames = s.pending.size() / c->frameBytes;
    if (!s.free)
        frames = std::min(frames, s.credit);
    s.credit -= s.free ? 0 : frames;
    s.heard.append(s.pending, 0, frames * c->frameBytes);
    s.pending.erase(0, frames * c->frameBytes);
    c->position += frames;
    return static_cast<snd_pcm_sframes_t>(c->position);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size)
{
    auto* c = static_cast<Clock*>(io->private_data);
    const char* base = static_cast<const char*>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
    std::lock_guard lock(State().mutex);
    State().pending.append(base, size * c->frameBytes);
    return static_cast<snd_pcm_sframes_t>(size);
}

int HwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*)
{
    auto* c = static_cast<Clock*>(io->private_data);
    c->frameBytes = static_cast<unsigned>(snd_pcm_format_physical_width(io->format) / 8 * io->channels);
    std::lock_guard lock(State().mutex);
    State().channels = io->channels;
    State().rate = io->rate;
    State().format = io->format;
    return 0;
}

int Prepare(snd_pcm_ioplug_t* io)
{
    static_cast<Clock*>(io->private_data)->position = 0;
    std::lock_guard lock(State().mutex);
    State().pending.clear();
    return 0;
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int, unsigned short* revents)
{
    std::uint64_t n;
    if (pfd[0].revents & POLLIN)
        [[maybe_unused]] ssize_t r = ::read(static_cast<Clock*>(io->private_data)->wakeFd, &n, sizeof n);
    *revents = POLLOUT;  // the writer finds out by trying
    return 0;
}

int Close(snd_pcm_ioplug_t* io)
{
    auto* c = static_cast<Clock*>(io->private_data);
    {
        std::lock_guard lock(State().mutex);
        if (State().wakeFd == c->wakeFd)
            State().wakeFd = -1;
    }
    ::close(c->wakeFd);
    delete c;
    return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t cb{};
    cb.start = Start;
    cb.stop = Stop;
    cb.pointer = Pointer;
    cb.transfer = Transfer;
    cb.close = Close;
    cb.hw_params = HwParams;
    cb.prepare = Prepare;
    cb.poll_revents = PollRevents;
    return cb;
}();

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(tmclock)
{
    (void)root;
    (void)conf;
    if (stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;
    auto* c = new Clock;
    c->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    c->io.version = SND_PCM_IOPLUG_VERSION;
    c->io.name = "test clock";
    c->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    c->io.poll_fd = c->wakeFd;
    c->io.poll_events = POLLIN;
    c->io.callback = &kCallbacks;
    c->io.private_data = c;
    int e = snd_pcm_ioplug_create(&c->io, name, stream, mode);
    if (e < 0) {
        ::close(c->wakeFd);
        delete c;
        return e;
    }
    static const unsigned accesses[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned formats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S32_LE};
    if ((e = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 1, accesses)) < 0 ||
        (e = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, 4, formats)) < 0 ||
        (e = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
        (e = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_RATE, 4000, 192000)) < 0 ||
        (e = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 4096, 4 << 20)) < 0 ||
        (e = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
        snd_pcm_ioplug_delete(&c->io);
        return e;
    }
    {
        std::lock_guard lock(State().mutex);
        State().wakeFd = c->wakeFd;
        ++State().opens;
    }
    *pcmp = c->io.pcm;
    return 0;
}
SND_PCM_PLUGIN_SYMBOL(tmclock)

// Forgets what was heard and hands out no frames.
void tmclock_clear()
{
    std::lock_guard lock(State().mutex);
    State().heard.clear();
    State().credit = 0;
    State().free = false;
}

// Lets that many more frames be heard.
void tmclock_allow(unsigned long frames)
{
    Shared& s = State();
    std::lock_guard lock(s.mutex);
    s.credit += frames;
    if (s.wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(s.wakeFd, &one, sizeof one);
    }
}

// Everything written is heard at once (a device faster than real time).
void tmclock_set_free(int on)
{
    Shared& s = State();
    std::lock_guard lock(s.mutex);
    s.free = on != 0;
    if (s.wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(s.wakeFd, &one, sizeof one);
    }
}

// Copies what has been heard into out (up to max bytes); returns its whole size.
unsigned long tmclock_heard(char* out, unsigned long max)
{
    std::lock_guard lock(State().mutex);
    const std::string& h = State().heard;
    if (out)
        std::memcpy(out, h.data(), std::min<unsigned long>(max, h.size()));
    return h.size();
}

unsigned long tmclock_pending_bytes()
{
    std::lock_guard lock(State().mutex);
    return State().pending.size();
}

// Where ALSA keeps its own configuration, for a test configuration that extends it.
const char* tmclock_topdir() { return snd_config_topdir(); }

// Channels, rate and ALSA format of the last device opened; number of opens.
void tmclock_format(unsigned* channels, unsigned* rate, int* format, int* opens)
{
    std::lock_guard lock(State().mutex);
    *channels = State().channels;
    *rate = State().rate;
    *format = State().format;
    *opens = State().opens;
}

}  // extern "C"
