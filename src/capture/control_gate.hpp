#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace drovane::capture {

// Lets one capture start or stop run at a time. Without it, two overlapping
// starts could both find no proxy running and start two, and a stop during a
// start could miss the proxy that start is about to store. Later callers wait
// their turn, in order, without blocking a runtime thread.
class ControlGate {
public:
    class Turn {
    public:
        explicit Turn(ControlGate* gate) : gate_(gate) {}
        Turn(Turn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (gate_ != nullptr) gate_->pass_on();
        }

    private:
        ControlGate* gate_;
    };

    boost::asio::awaitable<Turn> wait_turn();

private:
    using Waiter = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    void pass_on();

    std::mutex mutex_;
    bool busy_ = false;
    std::deque<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace drovane::capture
