#include "proxy/types.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace drovane::proxy {

namespace {
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, ProxyEvent)>;
}

struct EventChannelState {
    EventChannelState(asio::any_io_executor executor, std::size_t capacity)
        : channel(executor, capacity),
          context(io_context_of(executor)) {}

    static asio::io_context* io_context_of(const asio::any_io_executor& executor) {
        const auto* plain = executor.target<asio::io_context::executor_type>();
        return plain != nullptr ? &plain->context() : nullptr;
    }

    // Once the runtime has stopped nobody receives any more, and starting an
    // operation while its io_context is being torn down is not allowed.
    bool runtime_stopped() const { return context != nullptr && context->stopped(); }

    Channel channel;
    asio::io_context* context;
};

// Shared by every copy of one EventSender. When the last copy goes, the end
// of the stream is queued behind everything already sent. close() would be
// wrong here: it makes the buffered events unreachable.
struct SenderToken {
    explicit SenderToken(std::shared_ptr<EventChannelState> state) : state(std::move(state)) {}
    SenderToken(const SenderToken&) = delete;
    SenderToken& operator=(const SenderToken&) = delete;
    ~SenderToken() {
        if (state->runtime_stopped()) return;
        auto keep_alive = state;
        // Waits for room like any send; fails at once if the receiver is gone.
        state->channel.async_send(asio::error::eof, ProxyEvent{}, [keep_alive](boost::system::error_code) {});
    }

    std::shared_ptr<EventChannelState> state;
};

asio::awaitable<void> EventSender::send(ProxyEvent event) const {
    // A failure means the receiver is gone: the event is dropped on purpose.
    co_await token_->state->channel.async_send(boost::system::error_code{}, std::move(event),
                                               asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<std::optional<ProxyEvent>> EventReceiver::receive() {
    auto [error, event] = co_await state_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) co_return std::nullopt;
    co_return std::move(event);
}

EventReceiver::~EventReceiver() {
    // Releases senders waiting for room; later sends fail at once.
    if (state_ && !state_->runtime_stopped()) state_->channel.close();
}

std::pair<EventSender, EventReceiver> make_event_channel(asio::any_io_executor executor, std::size_t capacity) {
    auto state = std::make_shared<EventChannelState>(executor, capacity);
    return {EventSender(std::make_shared<SenderToken>(state)), EventReceiver(state)};
}

}  // namespace drovane::proxy
