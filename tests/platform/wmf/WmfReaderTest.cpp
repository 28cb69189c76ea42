// The reader's thread and the threads that steer it.
#include "platform/wmf/WmfRuntime.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records the statuses a reader reports; with a user clock, gives it one time to
// deliver up to as it starts, and raises `atTime` when that time has been reached.
class CStatusLog : public IWMReaderCallback {
public:
    explicit CStatusLog(IWMReaderAdvanced* advanced = nullptr) : m_advanced(advanced) {}
    HRESULT OnStatus(WMT_STATUS status, HRESULT, WMT_ATTR_DATATYPE, const BYTE*, void*) override
    {
        if (status == WMT_STARTED && m_advanced)
            m_advanced->DeliverTime(WM_UNITS_PER_SECOND / 10);
        std::lock_guard lock(m_mutex);
        m_seen.push_back(status);
        m_cv.notify_all();
        return S_OK;
    }
    HRESULT OnSample(DWORD, QWORD, QWORD, DWORD, INSSBuffer*, void*) override { return S_OK; }
    HRESULT OnTime(QWORD, void*) override
    {
        atTime = true;
        return S_OK;
    }
    // Whether status came within a bound far beyond what it takes.
    bool WaitFor(WMT_STATUS status)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10),
                             [&] { return std::find(m_seen.begin(), m_seen.end(), status) != m_seen.end(); });
    }
    std::atomic<bool> atTime{false};

private:
    IWMReaderAdvanced* m_advanced;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<WMT_STATUS> m_seen;
};

}  // namespace

// A reader that has delivered up to its clock waits for more time; a stop given just
// as it goes to wait must still stop it. The stops come at ever other short delays
// after the time was reached, so that some land in every moment of that step.
TEST(WmfReader, AStopJustAsTheReaderWaitsForTimeStopsIt)
{
    CTempDir tmp;
    const std::string wma = tmp.File("tone.wma");
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=1' -c:a wmav2 -b:a 64k " + ShellQuote(wma)), 0);
    for (int round = 0; round < 400; ++round) {
        std::unique_ptr<IWMReader> reader;
        ASSERT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, &reader), S_OK);
        CStatusLog log(reader->QueryAdvanced());
        ASSERT_EQ(reader->Open(wma, &log, nullptr), S_OK);
        ASSERT_TRUE(log.WaitFor(WMT_OPENED));
        ASSERT_EQ(reader->QueryAdvanced()->SetUserProvidedClock(true), S_OK);
        std::thread stopper([&] {
            while (!log.atTime)
                ;
            std::atomic<int> spin{round % 40};
            while (spin.fetch_sub(1, std::memory_order_relaxed) > 0)
                ;
            reader->Stop();
        });
        const HRESULT started = reader->Start(0, 0, 1.0f, nullptr);
        if (started != S_OK)
            log.atTime = true;  // lets the stopper end
        stopper.join();
        ASSERT_EQ(started, S_OK);
        ASSERT_TRUE(log.WaitFor(WMT_STOPPED)) << "the stop of round " << round << " was lost";
    }
}
