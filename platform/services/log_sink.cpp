/*
 * Bounded queue between the threads that write log lines and the thread that takes them in one
 * batch; a single mutex guards the queue, the drop count and the callback.
 */
#include "platform/services/log_sink.h"

namespace halvex {

void LogSink::setEnabled(bool on) {
    enabled_.store(on, std::memory_order_relaxed);
    if (!on) {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }
}

void LogSink::write(std::string line) {
    if (!enabled()) return;
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= kMaxQueued) {
            queue_.pop_front();
            ++dropped_;
        }
        const bool wasEmpty = queue_.empty();
        queue_.push_back(std::move(line));
        if (wasEmpty) notify = ready_;
    }
    // Runs on a copy after the lock is released, so the callback may call take itself without
    // deadlocking on the non-recursive mutex.
    if (notify) notify();
}

void LogSink::setReadyCallback(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    ready_ = std::move(callback);
}

std::vector<std::string> LogSink::take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines(std::make_move_iterator(queue_.begin()),
                                   std::make_move_iterator(queue_.end()));
    queue_.clear();
    return lines;
}

std::size_t LogSink::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace halvex
