// The jobs of a conversion run side by side. A run of separate outputs keeps up to one
// job per lane under way, started in list order; a joined run and a burn run are one
// lane whose jobs go one after another into one writer. The lanes know which jobs run
// and which have ended, the order the ended jobs' log lines are written out in, which
// job the window shows, and how much of the run is done. No widgets: a run dialog
// drives them.
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

enum class JobState {
    Starting,  // taken from the queue; its reader and writer are being made
    Running,   // its reader runs into its writer
    Stopping,  // ... and a stop has cut it short
    Finished,  // its writer said it is done
    Stopped,   // ... after a stop had cut it short
};

// What the lanes know of a job; a run's own job record derives from it.
struct RUN_JOB {
    int number = 0;  // its place in the run, from 1
    long id = 0;     // its writer's notify id: one per start
    JobState state = JobState::Starting;
    std::int64_t weightMs = 0;  // what it converts
    std::uint32_t startTick = 0;
    int permille = -1;  // progress; -1 before the first report

    bool IsRunning() const { return state == JobState::Running || state == JobState::Stopping; }
    bool HasEnded() const { return state == JobState::Finished || state == JobState::Stopped; }
    // Its writer said it is done.
    void Finish() { state = state == JobState::Stopping ? JobState::Stopped : JobState::Finished; }
};

// What is left of a job that has done p permille in elapsedSec, at the same pace.
inline std::int64_t JobRemainSec(std::int64_t elapsedSec, std::int64_t p)
{
    return p > 0 ? std::max<std::int64_t>(0, (1000 - p) * elapsedSec / p) : 0;
}

// How far the run has come, from the ended jobs and the progress of the running ones.
struct RUN_SHARE {
    std::int64_t doneMs = 0;
    // The run's share in permille when jobs go side by side (it never goes back); -1
    // when the oldest job's own progress stands for the run.
    int runPermille = -1;
    std::int64_t leastRemainSec = 0;  // side by side: 1, as something is left while a job runs
};

// The lines of ended jobs, written out in list order: a job's lines wait until those of
// every job before it are out.
class CJobLogOrder {
public:
    // The lines that may be written out now that job `number` has ended, in order.
    std::vector<std::string> Ended(int number, std::vector<std::string> lines);
    // What still waits, in list order: the lines of jobs after one a stop left out.
    std::vector<std::string> TakeRest();

private:
    std::map<int, std::vector<std::string>> m_waiting;
    int m_nNext = 1;
};

// Share of a run whose lanes hold these jobs; see CRunLanes::Share.
RUN_SHARE RunShare(const std::vector<const RUN_JOB*>& running, int lanes, int started, std::int64_t endedMs,
                   std::int64_t totalMs, int jobTotal, int& runPermille);

// Job is the run's record of a job, derived from RUN_JOB. The lanes own the jobs under
// way; a job leaves them to be ended or put back.
template <class Job>
class CRunLanes {
public:
    void SetLanes(int lanes) { m_nLanes = std::max(1, lanes); }
    int Lanes() const { return m_nLanes; }
    bool HasRoom() const { return static_cast<int>(m_jobs.size()) < m_nLanes; }
    bool Empty() const { return m_jobs.empty(); }
    // Jobs taken into the lanes so far, those put back not counted.
    int Started() const { return m_nStarted; }
    // The jobs under way, in list order.
    const std::deque<std::unique_ptr<Job>>& Jobs() const { return m_jobs; }

    // Takes the next job of the list: numbered after those taken, with an id of its own.
    Job& Add(std::unique_ptr<Job> job)
    {
        job->number = ++m_nStarted;
        job->id = ++m_nAttempts;
        m_jobs.push_back(std::move(job));
        return *m_jobs.back();
    }
    // A job leaves the lanes (it has ended, or could not start).
    std::unique_ptr<Job> Remove(const Job& job)
    {
        auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const auto& j) { return j.get() == &job; });
        if (it == m_jobs.end())
            return nullptr;
        std::unique_ptr<Job> out = std::move(*it);
        m_jobs.erase(it);
        return out;
    }
    // A job that could not start leaves as if never taken: the next one taken gets its number.
    std::unique_ptr<Job> PutBack(const Job& job)
    {
        std::unique_ptr<Job> out = Remove(job);
        if (out)
            --m_nStarted;
        return out;
    }
    // The job whose writer has this notify id; 0 names the oldest.
    Job* Find(long id) const
    {
        if (id == 0)
            return Oldest();
        for (const auto& j : m_jobs)
            if (j->id == id)
                return j.get();
        return nullptr;
    }
    // The oldest job under way: the one the window shows.
    Job* Oldest() const { return m_jobs.empty() ? nullptr : m_jobs.front().get(); }
    // The first job in list order whose writer has said it is done.
    Job* FirstEnded() const
    {
        for (const auto& j : m_jobs)
            if (j->HasEnded())
                return j.get();
        return nullptr;
    }
    // Whether the oldest job is another than the one shown before; it is the one shown
    // from now on. The shown job changes only when it has left the lanes.
    bool ShownChanged()
    {
        const Job* oldest = Oldest();
        if (!oldest || oldest->number == m_nShown)
            return false;
        m_nShown = oldest->number;
        return true;
    }
    // How far the run has come: endedMs of the ended jobs, the running ones by their
    // progress. With more than one lane and job, once a job has said how far it is or
    // has ended, runPermille is the whole run's share, which never goes back.
    RUN_SHARE Share(std::int64_t endedMs, std::int64_t totalMs, int jobTotal)
    {
        std::vector<const RUN_JOB*> running;
        for (const auto& j : m_jobs)
            running.push_back(j.get());
        return RunShare(running, m_nLanes, m_nStarted, endedMs, totalMs, jobTotal, m_nRunPermille);
    }
    void Clear() { m_jobs.clear(); }

    CJobLogOrder logs;

private:
    std::deque<std::unique_ptr<Job>> m_jobs;  // in list order
    int m_nLanes = 1;
    int m_nStarted = 0;
    long m_nAttempts = 0;
    int m_nShown = 0;
    int m_nRunPermille = -1;
};
