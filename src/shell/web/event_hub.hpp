#pragma once

// Fans every back-end event out to the open /api/events streams. Each stream
// has a bounded queue: a browser that stops reading loses its stream (its
// queue is closed) instead of holding up the back end.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "shell/shell.hpp"

namespace drovane::shell::web {

// Carries ready-made "event: ...\ndata: ...\n\n" frames.
using EventQueue = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

class EventHub : public EventSink {
public:
    static constexpr std::size_t queue_capacity = 1024;

    // Safe from any thread.
    void emit(std::string_view name, std::string payload_json) override;

    // A queue for one new stream, receiving every event emitted from now on.
    std::shared_ptr<EventQueue> subscribe(boost::asio::any_io_executor executor);

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<EventQueue>> queues_;
};

}  // namespace drovane::shell::web
