/*
 * Exercises posting between threads: messages reach a recording target in order, a wait ends with
 * a message or a timeout, and a message thread runs its handler itself. Handles are valid only as
 * long as their owner lives, which the inner scopes make visible.
 */
#include "platform/core/Window.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Window, PostReachesTargetInOrderAndDeadHandleFails)
{
    HWND dead;
    {
        CRecordingTarget t;
        dead = t.Handle();
        std::thread worker([&] {
            for (int i = 0; i < 100; ++i)
                ASSERT_TRUE(PostMessage(t.Handle(), WM_USER + 1, i, 0));
        });
        worker.join();
        auto msgs = t.Messages();
        ASSERT_EQ(msgs.size(), 100u);
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(msgs[i].wParam, static_cast<WPARAM>(i));
        EXPECT_TRUE(IsWindow(dead));
    }
    EXPECT_FALSE(IsWindow(dead));
    EXPECT_FALSE(PostMessage(dead, WM_USER + 1, 0, 0));
    EXPECT_FALSE(PostMessage(0, WM_USER + 1, 0, 0));
}

TEST(Window, RecordingTargetWaitsForMessageAndTimesOut)
{
    CRecordingTarget t;
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostMessage(t.Handle(), WM_USER + 7, 42, 0);
    });
    auto m = t.WaitFor(WM_USER + 7);
    later.join();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->wParam, 42u);
    // The first wait has taken the message out, so the same number now times out.
    EXPECT_FALSE(t.WaitFor(WM_USER + 7, std::chrono::milliseconds(10)).has_value());
}

TEST(Window, MessageThreadHandlesOnItsOwnThreadAndDrainsOnDestruction)
{
    std::vector<WPARAM> seen;
    bool onThread = true;
    {
        CMessageThread* self = nullptr;
        CMessageThread mt([&](const MSG& m) {
            seen.push_back(m.wParam);
            onThread = onThread && self && self->OnThisThread();
        });
        // Set before the first post, because the handler compares against it.
        self = &mt;
        for (int i = 0; i < 10; ++i)
            PostMessage(mt.Handle(), WM_USER, i, 0);
    }
    // Leaving the scope destroyed mt, which handled all ten messages first, so seen can be read
    // here without a lock.
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_EQ(seen.back(), 9u);
    EXPECT_TRUE(onThread);
}
