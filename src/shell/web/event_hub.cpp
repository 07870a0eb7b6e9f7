/*
 * Broadcasts back-end events as server-sent-event frames to every subscribed stream queue. emit
 * and subscribe share one mutex, so both may be called from any thread.
 */
#include "shell/web/event_hub.hpp"

#include <algorithm>

namespace drovane::shell::web {

void EventHub::emit(std::string_view name, std::string payload_json) {
    // The frame is built once, outside the lock, and then copied into each queue.
    std::string frame = "event: " + std::string(name) + "\ndata: " + payload_json + "\n\n";
    std::lock_guard lock(mutex_);
    // The hub holds only weak pointers, so queues of streams that have ended are dropped here.
    std::erase_if(queues_, [](const std::weak_ptr<EventQueue>& queue) { return queue.expired(); });
    for (const auto& weak : queues_) {
        auto queue = weak.lock();
        if (!queue || !queue->is_open()) continue;
        // A full queue means the browser is not reading: close its stream.
        if (!queue->try_send(boost::system::error_code{}, frame)) queue->close();
    }
}

std::shared_ptr<EventQueue> EventHub::subscribe(boost::asio::any_io_executor executor) {
    auto queue = std::make_shared<EventQueue>(std::move(executor), queue_capacity);
    std::lock_guard lock(mutex_);
    queues_.push_back(queue);
    return queue;
}

}  // namespace drovane::shell::web
