/*
 * Runs queued jobs in order on one thread, started by the first add(). The mutex guards the queue,
 * the flags and the first error, and one condition variable signals both new work and finished
 * jobs.
 */
#include "platform/db/BackgroundJob.h"

#include <utility>

namespace db {

BackgroundJob::~BackgroundJob()
{
    // Drains the queue before m_stop is set; an error must not leave a destructor.
    try {
        waitFor(0);
    } catch (...) {
    }
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void BackgroundJob::add(std::function<void()> job)
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { loop(); });
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
}

void BackgroundJob::waitFor(size_t unfinished)
{
    std::exception_ptr error;
    {
        std::unique_lock lock(m_mutex);
        // The running job has already left the queue, so it is counted separately.
        m_changed.wait(lock, [&] { return m_jobs.size() + (m_running ? 1 : 0) <= unfinished; });
        // Taking the error out reports it once; jobs added later run normally.
        error = std::exchange(m_error, nullptr);
    }
    if (error)
        std::rethrow_exception(error);
}

void BackgroundJob::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // stopped with nothing left
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        // Unlocked while the job runs, so add() can queue more meanwhile.
        lock.unlock();
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        m_running = false;
        if (error) {
            if (!m_error)
                m_error = error;
            m_jobs.clear(); // what follows a failed job must not look sent
        }
        m_changed.notify_all();
    }
}

} // namespace db
