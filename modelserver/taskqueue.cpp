#include "taskqueue.h"

#include <algorithm>

namespace zs {

ElasticTaskQueue::ElasticTaskQueue(Options options) : options_(std::move(options)) {}

ElasticTaskQueue::~ElasticTaskQueue() {
    shutdown();
}

bool ElasticTaskQueue::submit(std::function<void()> job) {
    std::list<std::thread> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
        // Threads already woken for earlier jobs still count as idle until
        // they take them, so compare with the queue, not with zero.
        if (jobs_.size() > idle_ && threads_ < std::max<std::size_t>(1, options_.maxThreads))
            startThread();
        ended.splice(ended.end(), finished_);
    }
    wake_.notify_one();
    for (std::thread& t : ended) t.join();
    return true;
}

void ElasticTaskQueue::startThread() {
    running_.emplace_back();
    const auto self = std::prev(running_.end());
    ++threads_;
    // The new thread touches `self` only under mutex_, which the caller holds
    // until the handle is stored.
    *self = std::thread(&ElasticTaskQueue::work, this, self);
}

void ElasticTaskQueue::work(std::list<std::thread>::iterator self) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        const bool woken = wake_.wait_for(lock, options_.idleTimeout,
                                          [this] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (!jobs_.empty()) {
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job reports its own failures; one that throws must not end the thread.
            }
            job = nullptr;  // whatever it holds is released outside the lock
            lock.lock();
            continue;
        }
        if (stopping_) break;
        if (!woken && threads_ > options_.keptThreads) break;
    }
    lock.unlock();
    if (options_.onThreadExit) {
        try {
            options_.onThreadExit();
        } catch (...) {
        }
    }
    lock.lock();
    --threads_;
    finished_.splice(finished_.end(), running_, self);
    allEnded_.notify_all();
}

void ElasticTaskQueue::shutdown() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    allEnded_.wait(lock, [this] { return threads_ == 0; });
    std::list<std::thread> ended;
    ended.splice(ended.end(), finished_);
    lock.unlock();
    for (std::thread& t : ended) t.join();
}

std::size_t ElasticTaskQueue::threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
}

}  // namespace zs
