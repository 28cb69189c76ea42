// A writer's owner may delete it the moment its finished message is out, while the
// thread that closed it is still on its way back: no writer may touch itself after
// that message. The sanitizer build reports any use of the deleted writer.
#include "audio/ApeMusic.h"
#include "audio/Mp3Music.h"
#include "audio/MusicFactory.h"
#include "audio/OggMusic.h"
#include "audio/ResampleMusic.h"
#include "platform/core/Window.h"
#include "tests/audio/Mp3TestUtil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Deletes its writer, and the resampler in front of it, on the posting thread as soon as
// the finished message is posted.
class CDeletingTarget : public IMessageTarget {
public:
    CDeletingTarget() : m_hwnd(RegisterMessageTarget(this)) {}
    ~CDeletingTarget() override { UnregisterMessageTarget(m_hwnd); }
    HWND Handle() const { return m_hwnd; }
    void Own(CMusic* music) { m_owned.emplace_back(music); }
    void Post(const MSG& msg) override
    {
        if (msg.message != WM_MUSIC_FINISHED)
            return;
        std::lock_guard lock(m_mutex);
        m_owned.clear();
        ++m_finished;
        m_cv.notify_all();
    }
    int WaitFinished()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return m_finished > 0; });
        return m_finished;
    }

private:
    HWND m_hwnd;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::unique_ptr<CMusic>> m_owned;
    int m_finished = 0;
};

}  // namespace

TEST(WriterFinish, EveryWriterIsDeletableTheMomentItSaysItIsFinished)
{
    SetDefaultMp3EncConfig();
    SetDefaultOggEncConfig();
    SetDefaultApeEncConfig();
    CTempDir tmp;
    const std::string wav = mp3test::MakeWav(tmp, "tone.wav", 1.0);
    MUSIC_STRUCT src;
    ASSERT_TRUE(ReadRecord(wav, src));
    // Every target type a run writes, each format's close once.
    for (int type : {TYPE_WAV, TYPE_MP3, TYPE_WMA, TYPE_OGG, TYPE_APE, TYPE_M4A, TYPE_M2A, TYPE_MP2}) {
        for (bool resampled : {false, true}) {
            SCOPED_TRACE(std::string(MusicExtensions[type]) + (resampled ? " behind a resampler" : ""));
            MUSIC_STRUCT dst = src;
            dst.strPath = tmp.File(std::string("out") + (resampled ? "-r." : ".") + MusicExtensions[type]);
            dst.nType = type;
            dst.format.nBitrate = 128;
            dst.format.nBitsPerSample = 16;
            dst.format.llLengthMs = src.format.llConvertMs;
            dst.tag.strTitle = "Title";
            CDeletingTarget target;
            CMusic* writer = CreateWriterMusic(dst);
            ASSERT_NE(writer, nullptr);
            writer->m_hNotifyWnd = target.Handle();
            writer->m_bStopAtLength = false;
            target.Own(writer);
            ASSERT_TRUE(writer->InitWriter());
            // The resampler hands the end on: the writer behind it says it, and both may go.
            CMusic* feed = writer;
            if (resampled) {
                auto* resampler = new CResampleMusic(wav.c_str(), writer);
                target.Own(resampler);
                resampler->m_music = src;
                ASSERT_TRUE(resampler->InitWriter());
                feed = resampler;
            }
            CMusic* r = nullptr;
            InitSrcMusic(src, &r);
            std::unique_ptr<CMusic> reader(r);
            ASSERT_TRUE(reader && reader->StartConvert(feed));
            EXPECT_EQ(target.WaitFinished(), 1);
            reader.reset();  // joins the reader's thread, which closed the writer
        }
    }
}
