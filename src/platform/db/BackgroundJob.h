#pragma once

// Jobs run one after another on a thread of their own, for work that waits on a server while
// the caller goes on with something else (reading the next rows). Only the layer includes
// this.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace db {

class BackgroundJob final
{
public:
    BackgroundJob() = default;
    /// Waits for the jobs still queued (their errors are dropped) and ends the thread.
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    /// Queues `job` behind the others.
    void add(std::function<void()> job);
    /// Waits until at most `unfinished` jobs are queued or running, then throws the error of
    /// the first job that failed. A failed job drops the jobs queued behind it.
    void waitFor(size_t unfinished = 0);

private:
    void loop();

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;
    std::exception_ptr m_error;
    bool m_stop = false;
};

} // namespace db
