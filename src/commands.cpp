/*
 * Routes named commands from the page to their handlers and returns each result as compact JSON.
 * dispatch finds the name in a fixed table, parses the argument text into an object, and calls the
 * handler with the shared Context and the Reply. Synchronous handlers call the reply before
 * returning. Handlers that wrap an awaitable pass the reply to spawn_command, which moves it into
 * the completion of a task on the runtime executor. Every result goes through serialised, so a
 * failure reaches the page as error text.
 */
#include "commands.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/json.hpp>

#include "app.hpp"
#include "capture/control.hpp"
#include "capture/queries.hpp"
#include "cert/ca.hpp"
#include "cert/trust.hpp"
#include "export.hpp"
#include "mobile.hpp"
#include "settings.hpp"
#include "util/json.hpp"

namespace drovane::commands {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Command results as the page receives them: compact JSON, made after the
// body has returned and released its locks.
json::value result_json(const std::vector<capture::SessionSummary>& rows) {
    // Each session summary becomes one element through its own to_json, in the order given.
    json::array array;
    array.reserve(rows.size());
    for (const auto& row : rows) array.push_back(row.to_json());
    return array;
}
json::value result_json(const std::string& text) { return json::value(text); }
// Any other result type with a to_json member is converted by it; a type without one matches no
// overload and does not compile.
template <class T>
    requires requires(const T& value) { value.to_json(); }
json::value result_json(const T& value) {
    return value.to_json();
}

// An error's text passes through unchanged; a value goes through the matching result_json overload
// and is written as compact JSON.
template <class T>
Result<std::string> serialised(const Result<T>& result) {
    if (!result) return fail(result.error());
    return util::compact_json(result_json(*result));
}

// Reads the argument object; an empty body means no arguments.
Result<json::object> read_args(std::string_view args_json) {
    // Whitespace-only text counts as no arguments, so a body of "  \n" gives an empty object.
    // Anything else must parse strictly and be an object, so "[]" or "3" is answered with an
    // error.
    if (args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::object{};
    auto value = util::parse_json_strict(args_json);
    if (!value) return fail(value.error());
    auto object = util::expect_object(*value, "a map");
    if (!object) return fail(object.error());
    return **object;
}

// A missing key fails before Record::from_json runs.
template <class Record>
Result<Record> read_record(const json::object& args, std::string_view key) {
    auto field = util::require_field(args, key);
    if (!field) return fail(field.error());
    return Record::from_json(**field);
}

// Runs an asynchronous command on the runtime; its task delivers the reply.
template <class T>
void spawn_command(const Context& context, asio::awaitable<Result<T>> body, Reply reply) {
    // The completion handler owns the reply, so the answer comes from the runtime after the
    // coroutine finishes, not before dispatch returns.
    asio::co_spawn(context.runtime, std::move(body),
                   [reply = std::move(reply)](std::exception_ptr error, Result<T> result) {
                       // An exception escaping the body arrives here. The page gets a fixed
                       // message, not the exception's own text.
                       if (error) {
                           reply(fail("command failed unexpectedly"));
                           return;
                       }
                       reply(serialised(result));
                   });
}

using Handler = void (*)(const Context&, const json::object&, Reply&);

void get_app_status(const Context& c, const json::object&, Reply& reply) {
    reply(serialised(capture::get_app_status(*c.state)));
}

// Answers the JSON literal null once the label has been passed to app::startup_trace.
void startup_trace_from_frontend(const Context&, const json::object& args, Reply& reply) {
    auto label = util::read_string_field(args, "label");
    if (!label) return reply(fail(label.error()));
    app::startup_trace(*label);
    reply(std::string("null"));
}

void start_capture(const Context& c, const json::object&, Reply& reply) {
    spawn_command(c, capture::start_capture(c.state, c.sink), std::move(reply));
}

void stop_capture(const Context& c, const json::object&, Reply& reply) {
    spawn_command(c, capture::stop_capture(c.state, c.sink), std::move(reply));
}

void list_sessions(const Context& c, const json::object& args, Reply& reply) {
    auto filter = read_record<capture::SessionFilter>(args, "filter");
    if (!filter) return reply(fail(filter.error()));
    reply(serialised(capture::list_sessions(*c.state, *filter)));
}

void get_session_detail(const Context& c, const json::object& args, Reply& reply) {
    auto id = util::read_string_field(args, "id");
    if (!id) return reply(fail(id.error()));
    reply(serialised(capture::get_session_detail(*c.state, *id)));
}

void clear_sessions(const Context& c, const json::object&, Reply& reply) {
    reply(serialised(capture::clear_sessions(*c.state, *c.sink)));
}

void export_sessions(const Context& c, const json::object& args, Reply& reply) {
    auto options = read_record<exporting::ExportOptions>(args, "options");
    if (!options) return reply(fail(options.error()));
    reply(serialised(exporting::export_sessions(*c.state, *options)));
}

void get_mobile_setup_info(const Context& c, const json::object&, Reply& reply) {
    reply(serialised(mobile::get_mobile_setup_info(*c.state)));
}

void get_settings(const Context& c, const json::object&, Reply& reply) {
    reply(serialised(settings::get_settings(*c.state)));
}

void update_settings(const Context& c, const json::object& args, Reply& reply) {
    auto replacement = read_record<AppSettings>(args, "settings");
    if (!replacement) return reply(fail(replacement.error()));
    reply(serialised(settings::update_settings(*c.state, std::move(*replacement))));
}

// generate_ca and reset_ca run on the calling thread, while install_ca is spawned on the runtime.
// All three use the state's status and the directory from cert::ca_dir.
void generate_ca(const Context& c, const json::object&, Reply& reply) {
    reply(serialised(cert::generate_ca(*c.state->status, cert::ca_dir())));
}

void install_ca(const Context& c, const json::object&, Reply& reply) {
    spawn_command(c, cert::install_ca(c.state->status, cert::ca_dir()), std::move(reply));
}

void reset_ca(const Context& c, const json::object&, Reply& reply) {
    reply(serialised(cert::reset_ca(*c.state->status, cert::ca_dir())));
}

struct Command {
    std::string_view name;
    Handler handler;
};

// The only list of names known to is_command and dispatch, compared by exact, case-sensitive match
// in a linear scan.
constexpr Command command_table[] = {
    {"get_app_status", get_app_status},
    {"startup_trace_from_frontend", startup_trace_from_frontend},
    {"start_capture", start_capture},
    {"stop_capture", stop_capture},
    {"list_sessions", list_sessions},
    {"get_session_detail", get_session_detail},
    {"clear_sessions", clear_sessions},
    {"export_sessions", export_sessions},
    {"get_mobile_setup_info", get_mobile_setup_info},
    {"get_settings", get_settings},
    {"update_settings", update_settings},
    {"generate_ca", generate_ca},
    {"install_ca", install_ca},
    {"reset_ca", reset_ca},
};

const Command* find_command(std::string_view name) {
    for (const auto& command : command_table) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

}  // namespace

bool is_command(std::string_view name) { return find_command(name) != nullptr; }

// The name is checked before the arguments are parsed, so an unknown command is reported even when
// its arguments are malformed. Each early failure replies once and runs no handler.
void dispatch(const Context& context, std::string_view name, std::string_view args_json, Reply reply) {
    const Command* command = find_command(name);
    if (command == nullptr) return reply(fail("unknown command: " + std::string(name)));
    auto args = read_args(args_json);
    if (!args) return reply(fail(args.error()));
    command->handler(context, *args, reply);
}

}  // namespace drovane::commands
