// The lanes of a run without a dialog: log order, put-back jobs, the shown job and the
// run's share as jobs side by side end in any order.
#include "app/convert/RunLanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

std::unique_ptr<RUN_JOB> Job(std::int64_t weightMs = 1000)
{
    auto job = std::make_unique<RUN_JOB>();
    job->weightMs = weightMs;
    return job;
}

}  // namespace

// Each job's lines come out together, the jobs in list order, whatever order they end in;
// at the run's end what waits behind a job a stop left out comes out in order too.
TEST(RunLanes, EndedJobsLogInListOrder)
{
    CJobLogOrder order;
    EXPECT_EQ(order.Ended(3, {"c1", "c2"}), Lines{});
    EXPECT_EQ(order.Ended(2, {"b"}), Lines{});
    EXPECT_EQ(order.Ended(1, {"a"}), (Lines{"a", "b", "c1", "c2"}));
    EXPECT_EQ(order.Ended(4, {}), Lines{});  // a job that said nothing
    EXPECT_EQ(order.Ended(6, {"f"}), Lines{});
    EXPECT_EQ(order.Ended(7, {"g"}), Lines{});
    EXPECT_EQ(order.TakeRest(), (Lines{"f", "g"}));  // job 5 never ended
    EXPECT_EQ(order.TakeRest(), Lines{});
}

// A job that could not start leaves as if never taken: the next one taken gets its number
// (and so its turn in the log), but a new notify id, so a late message of the first
// attempt finds nothing.
TEST(RunLanes, APutBackJobGivesItsNumberToTheNextButNotItsId)
{
    CRunLanes<RUN_JOB> lanes;
    lanes.SetLanes(2);
    RUN_JOB& a = lanes.Add(Job());
    RUN_JOB& b = lanes.Add(Job());
    EXPECT_FALSE(lanes.HasRoom());
    const long bId = b.id;
    ASSERT_NE(lanes.PutBack(b), nullptr);
    EXPECT_EQ(lanes.Started(), 1);
    EXPECT_TRUE(lanes.HasRoom());
    RUN_JOB& again = lanes.Add(Job());
    EXPECT_EQ(again.number, 2);
    EXPECT_NE(again.id, bId);
    EXPECT_EQ(lanes.Find(bId), nullptr);
    EXPECT_EQ(lanes.Find(again.id), &again);
    EXPECT_EQ(lanes.Find(0), &a);  // 0 names the oldest
    // A job that ended for good keeps its number taken.
    lanes.Remove(a);
    EXPECT_EQ(lanes.Add(Job()).number, 3);
}

// The shown job is the oldest running one and changes only when it has left the lanes;
// the ended jobs are worked through in list order.
TEST(RunLanes, TheShownJobChangesOnlyWhenItEnds)
{
    CRunLanes<RUN_JOB> lanes;
    lanes.SetLanes(3);
    RUN_JOB& a = lanes.Add(Job());
    EXPECT_TRUE(lanes.ShownChanged());
    RUN_JOB& b = lanes.Add(Job());
    RUN_JOB& c = lanes.Add(Job());
    EXPECT_FALSE(lanes.ShownChanged());
    for (RUN_JOB* j : {&a, &b, &c})
        j->state = JobState::Running;
    c.Finish();
    b.state = JobState::Stopping;
    b.Finish();
    EXPECT_EQ(b.state, JobState::Stopped);
    EXPECT_EQ(lanes.FirstEnded(), &b);
    lanes.Remove(b);
    EXPECT_EQ(lanes.FirstEnded(), &c);
    lanes.Remove(c);
    EXPECT_FALSE(lanes.ShownChanged());  // a is still running
    EXPECT_EQ(lanes.FirstEnded(), nullptr);
    lanes.Remove(a);
    RUN_JOB& d = lanes.Add(Job());
    EXPECT_TRUE(lanes.ShownChanged());
    EXPECT_EQ(lanes.Oldest(), &d);
}

// Side by side the run's share counts every job by what it converts and never goes back
// as jobs end in any order; the run's remaining time is at least a second while a job
// runs, whatever a single job's pace suggests. One lane, or one job, shows the job's own
// progress.
TEST(RunLanes, TheRunsShareNeverGoesBack)
{
    CRunLanes<RUN_JOB> lanes;
    lanes.SetLanes(2);
    RUN_JOB& a = lanes.Add(Job(1000));
    RUN_JOB& b = lanes.Add(Job(3000));
    a.startTick = b.startTick = 0;
    EXPECT_EQ(lanes.Share(0, 4000, 2).runPermille, -1);  // nobody has said how far yet
    a.permille = 1000;
    b.permille = 500;
    RUN_SHARE share = lanes.Share(0, 4000, 2);
    EXPECT_EQ(share.doneMs, 2500);
    EXPECT_EQ(share.runPermille, 625);
    EXPECT_EQ(share.leastRemainSec, 1);  // not b's 10 s to go at its pace
    // a ends: its whole length counts as done, b's progress restarts lower after a retry.
    lanes.Remove(a);
    b.permille = 0;
    share = lanes.Share(1000, 4000, 2);
    EXPECT_EQ(share.doneMs, 1000);
    EXPECT_EQ(share.runPermille, 625);
    EXPECT_EQ(share.leastRemainSec, 1);
    // Without lengths the jobs count alike.
    CRunLanes<RUN_JOB> unknown;
    unknown.SetLanes(2);
    unknown.Add(Job(0)).permille = 400;
    unknown.Add(Job(0));
    EXPECT_EQ(unknown.Share(0, 0, 2).runPermille, 200);

    CRunLanes<RUN_JOB> one;
    one.SetLanes(1);
    one.Add(Job(1000)).permille = 500;
    share = one.Share(0, 2000, 2);
    EXPECT_EQ(share.runPermille, -1);
    EXPECT_EQ(share.doneMs, 500);
}
