#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "app_state.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace drovane::commands {

// What every command can reach: the state, the event sink and the runtime.
struct Context {
    AppState* state = nullptr;
    shell::EventSink* sink = nullptr;
    boost::asio::any_io_executor runtime;
};

// Receives the compact JSON of the result, or the error text.
using Reply = std::function<void(Result<std::string>)>;

// One of the fourteen command names, matched exactly.
bool is_command(std::string_view name);

// Reads `args_json` strictly, then runs the command: synchronous commands on
// the calling thread (reply before returning), asynchronous ones as tasks on
// the runtime (reply from there). An unknown name is answered with
// "unknown command: NAME" and changes nothing.
void dispatch(const Context& context, std::string_view name, std::string_view args_json, Reply reply);

}  // namespace drovane::commands
