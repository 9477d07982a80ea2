#pragma once
// The instrument log: the diagnostic lines of the instrument interface ("Transferred 4 bytes", reply
// dumps) on their way to the log pane.
//
// Threads: `enabled`, `write` and `writeLazy` may be called from any thread (the user-interface thread
// and the sampler). Lines are kept in one queue in the order they were written, whatever thread wrote
// them, and the consumer (the log pane, on the user-interface thread) takes them with `take`. While the
// pane is hidden the sink is disabled and a line costs one relaxed atomic load: callers that format
// text use `writeLazy`, which formats only when enabled.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace halvex {

class LogSink {
public:
    // At most this many lines wait for the consumer; older ones are dropped first (a day-long run with
    // the pane open but the program busy must not grow without bound).
    static constexpr std::size_t kMaxQueued = 100000;

    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool on);

    void write(std::string line);
    template <typename Format>
    void writeLazy(Format&& format) {
        if (enabled()) write(format());
    }

    // Called on the writing thread when the queue goes from empty to non-empty; the consumer uses it to
    // schedule a `take` on its own thread. Set it before enabling the sink.
    void setReadyCallback(std::function<void()> callback);

    std::vector<std::string> take();
    std::size_t dropped() const;

private:
    std::atomic<bool> enabled_{false};
    mutable std::mutex mutex_;
    std::deque<std::string> queue_;
    std::size_t dropped_ = 0;
    std::function<void()> ready_;
};

}  // namespace halvex
