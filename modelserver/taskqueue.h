// Worker threads that come when there is work and go when there is none: a
// thread is started whenever a job finds no idle thread, up to a cap, and a
// thread left idle for a while ends (a few are kept). A queue of fixed size
// would let a handful of slow callers hold every thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace zs {

class ElasticTaskQueue : public httplib::TaskQueue {
  public:
    struct Options {
        std::size_t maxThreads = 32;
        std::size_t keptThreads = 2;  // never ended for idleness
        std::chrono::milliseconds idleTimeout{30000};
        // Runs on a worker thread just before it ends (e.g. to close its
        // database connections).
        std::function<void()> onThreadExit;
    };

    explicit ElasticTaskQueue(Options options);
    ~ElasticTaskQueue() override;
    ElasticTaskQueue(const ElasticTaskQueue&) = delete;
    ElasticTaskQueue& operator=(const ElasticTaskQueue&) = delete;

    // After shutdown() the job is dropped (destroyed unrun); returns whether it was taken.
    bool submit(std::function<void()> job);
    void enqueue(std::function<void()> job) override { submit(std::move(job)); }
    // Runs the jobs already queued, then joins every thread.
    void shutdown() override;

    std::size_t threads() const;

  private:
    void work(std::list<std::thread>::iterator self);
    void startThread();  // with mutex_ held

    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable allEnded_;
    std::deque<std::function<void()>> jobs_;
    std::list<std::thread> running_;
    std::list<std::thread> finished_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace zs
