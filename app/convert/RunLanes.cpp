#include "app/convert/RunLanes.h"

std::vector<std::string> CJobLogOrder::Ended(int number, std::vector<std::string> lines)
{
    m_waiting[number] = std::move(lines);
    std::vector<std::string> out;
    for (auto it = m_waiting.find(m_nNext); it != m_waiting.end(); it = m_waiting.find(m_nNext)) {
        out.insert(out.end(), it->second.begin(), it->second.end());
        m_waiting.erase(it);
        ++m_nNext;
    }
    return out;
}

std::vector<std::string> CJobLogOrder::TakeRest()
{
    std::vector<std::string> out;
    for (auto& [number, lines] : m_waiting)
        out.insert(out.end(), lines.begin(), lines.end());
    m_waiting.clear();
    return out;
}

RUN_SHARE RunShare(const std::vector<const RUN_JOB*>& running, int lanes, int started, std::int64_t endedMs,
                   std::int64_t totalMs, int jobTotal, int& runPermille)
{
    // Each job weighs what it converts: a trimmed item or a CUE track only its range.
    RUN_SHARE share;
    share.doneMs = endedMs;
    int permilleSum = 0;
    bool reported = started > static_cast<int>(running.size());  // a job has ended
    for (const RUN_JOB* j : running) {
        if (j->permille > 0) {
            share.doneMs += std::min(j->permille, 1000) * j->weightMs / 1000;
            permilleSum += std::min(j->permille, 1000);
        }
        reported = reported || j->permille >= 0;
    }
    // Jobs side by side end in any order: the run's share shows the whole run. Its
    // remaining time comes from that share alone: a job that has only just begun says
    // little of its own pace, and taking its guess would throw the estimate about.
    if (lanes <= 1 || jobTotal <= 1 || (!reported && runPermille < 0))
        return share;
    const int ended = started - static_cast<int>(running.size());
    const std::int64_t part = totalMs > 0 ? share.doneMs * 1000 / totalMs : (ended * 1000LL + permilleSum) / jobTotal;
    runPermille = std::max(runPermille, static_cast<int>(std::min<std::int64_t>(part, 1000)));
    share.runPermille = runPermille;
    share.leastRemainSec = 1;  // never nothing left while a job runs
    return share;
}
