// A capture as the page runs it, for the benchmark:
//
//   capture-bench-driver PORT
//     Starts a capture on 127.0.0.1:PORT through the command table (system
//     proxy switching off), so every exchange goes through the real capture
//     event loop into the store and out as events to a sink that receives
//     each one as its compact JSON text, as the page would. Prints "ready",
//     runs until standard input closes, stops the capture and prints
//     "events N bytes B sessions M".

#include <atomic>
#include <future>
#include <iostream>
#include <string>

#include <boost/json.hpp>

#include "commands.hpp"
#include "util/runtime.hpp"

namespace json = boost::json;
using namespace drovane;

namespace {

class CountingSink : public shell::EventSink {
public:
    void emit(std::string_view, std::string payload_json) override {
        ++events;
        bytes += payload_json.size();
    }
    std::atomic<std::size_t> events{0};
    std::atomic<std::size_t> bytes{0};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: capture-bench-driver PORT\n";
        return 2;
    }
    util::Runtime runtime;
    CountingSink sink;
    auto state = AppState::create_with_certificate_status("missing");
    const commands::Context context{state.get(), &sink, runtime.executor()};
    auto call = [&](std::string_view name, const std::string& args) {
        std::promise<Result<std::string>> answer;
        auto reply = answer.get_future();
        commands::dispatch(context, name, args, [&](Result<std::string> r) { answer.set_value(std::move(r)); });
        return reply.get();
    };

    const json::object settings{{"listenAddress", "127.0.0.1"},   {"port", std::stoi(argv[1])},
                                {"maxBodySizeKb", 512},           {"autoEnableSystemProxy", false},
                                {"restoreProxyOnExit", false},    {"defaultExportFormat", "json"}};
    auto stored = call("update_settings", "{\"settings\":" + json::serialize(settings) + "}");
    auto started = stored ? call("start_capture", "{}") : stored;
    if (!started) {
        std::cerr << started.error() << '\n';
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    auto stopped = call("stop_capture", "{}");
    const auto sessions = stopped ? json::parse(*stopped).at("sessionCount") : json::value(0);
    std::cout << "events " << sink.events << " bytes " << sink.bytes << " sessions " << json::serialize(sessions)
              << std::endl;
    return 0;
}
