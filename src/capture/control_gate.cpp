#include "capture/control_gate.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace drovane::capture {

namespace asio = boost::asio;

asio::awaitable<ControlGate::Turn> ControlGate::wait_turn() {
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(mutex_);
        if (!busy_) {
            busy_ = true;
        } else {
            waiter = std::make_shared<Waiter>(executor, 1);
            waiting_.push_back(waiter);
        }
    }
    if (waiter) {
        // The previous holder hands the turn over by sending on our channel;
        // capacity 1 keeps that message even if it comes before we wait.
        auto signal = co_await waiter->async_receive(asio::as_tuple(asio::use_awaitable));
        (void)signal;
    }
    co_return Turn(this);
}

void ControlGate::pass_on() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    next->try_send(boost::system::error_code{});
}

}  // namespace drovane::capture
