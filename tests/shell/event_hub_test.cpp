// The event fan-out of the headless server: a browser that stops reading
// loses its stream and holds up neither the back end nor the other streams.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "shell/web/event_hub.hpp"

namespace {

using drovane::shell::web::EventHub;

std::string status_payload(std::size_t n) { return "{\"sessionCount\":" + std::to_string(n) + "}"; }

TEST(EventHub, StalledStreamIsClosedWhileOthersGetEveryEventInOrder) {
    boost::asio::io_context loop;  // never run: nothing is delivered asynchronously
    EventHub hub;
    auto stalled = hub.subscribe(loop.get_executor());
    auto reader = hub.subscribe(loop.get_executor());

    const std::size_t total = EventHub::queue_capacity + 10;
    std::vector<std::string> received;
    for (std::size_t n = 0; n < total; ++n) {
        hub.emit("capture://status-changed", status_payload(n));
        reader->try_receive([&](boost::system::error_code, std::string frame) { received.push_back(frame); });
    }

    EXPECT_FALSE(stalled->is_open());
    EXPECT_TRUE(reader->is_open());
    ASSERT_EQ(received.size(), total);
    EXPECT_EQ(received.front(), "event: capture://status-changed\ndata: {\"sessionCount\":0}\n\n");
    EXPECT_EQ(received.back(), "event: capture://status-changed\ndata: " + status_payload(total - 1) + "\n\n");
}

TEST(EventHub, StreamsThatWentAwayAreForgotten) {
    boost::asio::io_context loop;
    EventHub hub;
    hub.subscribe(loop.get_executor()).reset();
    auto reader = hub.subscribe(loop.get_executor());
    hub.emit("capture://session-created", "{}");
    bool got = reader->try_receive([](boost::system::error_code, std::string) {});
    EXPECT_TRUE(got);
}

}  // namespace
