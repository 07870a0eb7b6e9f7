#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include "capture/control.hpp"
#include "util/runtime.hpp"

namespace asio = boost::asio;
namespace json = boost::json;
using namespace drovane;

namespace {

capture::SessionDetail session(std::string id, std::optional<std::uint16_t> status = std::nullopt) {
    capture::SessionDetail d;
    d.id = std::move(id);
    d.method = "GET";
    d.status = status;
    return d;
}

json::value payload(const std::pair<std::string, std::string>& event) { return json::parse(event.second); }

class CaptureEvents : public testing::Test {
protected:
    shell::RecordingSink sink;
    std::unique_ptr<AppState> state = AppState::create_with_certificate_status("missing");
};

}  // namespace

TEST_F(CaptureEvents, StoresThenAnnouncesStatusBeforeTheSession) {
    ASSERT_TRUE(capture::handle_proxy_event(sink, state->event_state(), proxy::SessionCreated{session("s1")}));
    ASSERT_TRUE(capture::handle_proxy_event(sink, state->event_state(), proxy::SessionUpdated{session("s1", 201)}));

    const auto events = sink.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].first, "capture://status-changed");
    EXPECT_EQ(payload(events[0]).at("sessionCount"), 1);
    EXPECT_EQ(events[1].first, "capture://session-created");
    EXPECT_EQ(payload(events[1]).at("status"), nullptr);
    EXPECT_EQ(events[2].first, "capture://status-changed");
    EXPECT_EQ(payload(events[2]).at("sessionCount"), 1);
    EXPECT_EQ(events[3].first, "capture://session-updated");
    EXPECT_EQ(payload(events[3]).at("status"), 201);
    EXPECT_EQ((*state->sessions->lock())->get("s1")->status, 201);
}

TEST_F(CaptureEvents, TheVariantAloneNamesTheSessionEvent) {
    // An update for a session no longer stored (cleared or evicted) is stored again.
    ASSERT_TRUE(capture::handle_proxy_event(sink, state->event_state(), proxy::SessionUpdated{session("gone", 200)}));
    ASSERT_TRUE(capture::handle_proxy_event(sink, state->event_state(), proxy::SessionCreated{session("gone")}));
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].first, "capture://session-updated");
    EXPECT_EQ(events[3].first, "capture://session-created");
    EXPECT_EQ((*state->sessions->lock())->size(), 1u);
}

TEST_F(CaptureEvents, SessionCountStaysAtTheStoreLimit) {
    for (int i = 0; i < 1001; ++i) {
        ASSERT_TRUE(capture::handle_proxy_event(sink, state->event_state(),
                                                proxy::SessionCreated{session("s" + std::to_string(i))}));
    }
    EXPECT_EQ((*state->status->lock())->session_count, 1000u);
}

TEST_F(CaptureEvents, EngineErrorMarksTheProxyStatusOnly) {
    (*state->status->lock())->capture_status = "running";
    ASSERT_TRUE(capture::handle_proxy_event(sink, state->event_state(), proxy::Error{"connection reset"}));
    const auto status = **state->status->lock();
    EXPECT_EQ(status.capture_status, "running");
    EXPECT_EQ(status.proxy_status, "error");
    EXPECT_EQ(status.last_error, "connection reset");
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(payload(sink.events()[0]).at("lastError"), "connection reset");
}

TEST_F(CaptureEvents, LoopAppliesEventsInOrderAndEndsWithTheLastSender) {
    util::Runtime runtime(2);
    auto channel = proxy::make_event_channel(runtime.executor(), 100);
    auto done = asio::co_spawn(runtime.executor(),
                               capture::run_capture_event_loop(&sink, state->event_state(), std::move(channel.second)),
                               asio::use_future);
    auto sender = std::move(channel.first);
    auto send_all = [sender = std::move(sender)]() -> asio::awaitable<void> {
        for (int i = 0; i < 250; ++i) {
            proxy::ProxyEvent event = proxy::SessionCreated{session("s" + std::to_string(i))};
            co_await sender.send(std::move(event));
        }
    };
    asio::co_spawn(runtime.executor(), std::move(send_all), asio::use_future).get();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    const auto events = sink.events();
    ASSERT_EQ(events.size(), 500u);
    for (int i = 0; i < 250; ++i) {
        EXPECT_EQ(payload(events[2 * i]).at("sessionCount"), i + 1);
        EXPECT_EQ(payload(events[2 * i + 1]).at("id").as_string(), "s" + std::to_string(i));
    }
}

TEST_F(CaptureEvents, LoopStopsOnAPoisonedStore) {
    try {
        auto held = state->sessions->lock();
        throw std::runtime_error("fail while holding the store");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(capture::handle_proxy_event(sink, state->event_state(), proxy::SessionCreated{session("s")}).error(),
              "lock sessions");
    EXPECT_TRUE(sink.events().empty());
}
