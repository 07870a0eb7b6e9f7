/*
 * Routes authorised /api/ requests: named commands under /api/invoke/NAME, a session export
 * download, the version, and the update check. Facility names are answered here. Other commands go
 * to commands::dispatch, whose callback async_dispatch turns into an awaitable that resumes on the
 * connection's executor. Answers are JSON, and a failed command or a bad export request becomes a
 * 400 carrying the error text.
 */
#include "shell/web/api.hpp"

#include <chrono>
#include <ctime>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "export.hpp"
#include "shell/facilities.hpp"
#include "shell/web/updates.hpp"
#include "util/json.hpp"

namespace drovane::shell::web {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Runs a command through the dispatch and resumes on the caller's executor
// when it answers (at once for synchronous commands, later from the runtime
// for asynchronous ones).
template <class CompletionToken>
auto async_dispatch(commands::Context context, std::string name, std::string args, CompletionToken&& token) {
    // The initiation owns the completion handler for the whole command, which may answer later
    // from another thread.
    auto initiation = [](auto handler, commands::Context context, std::string name, std::string args) {
        // The work guard keeps the caller's executor counted as busy while the command is pending,
        // so the completion can still be posted to it.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        // Holding the handler behind a shared pointer keeps the callback lambda copyable whatever
        // the handler type allows.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        commands::dispatch(context, name, args, [shared, work](Result<std::string> result) mutable {
            // Posting the handler, rather than calling it, makes it resume on its own executor
            // even when dispatch answers synchronously inside this call or from a runtime thread.
            asio::post(work.get_executor(),
                       [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
            // The guard is released only after the post has queued the handler, which then keeps
            // the executor busy by itself.
            work.reset();
        });
    };
    return asio::async_initiate<CompletionToken, void(Result<std::string>)>(
        initiation, token, std::move(context), std::move(name), std::move(args));
}

Response result_response(const Request& request, const Result<std::string>& result) {
    // Any command error is reported as 400 Bad Request, whatever its cause.
    if (!result) return error_response(request, http::status::bad_request, result.error());
    return make_response(request, http::status::ok, "application/json", *result);
}

asio::awaitable<Response> invoke(Request request, std::string name, std::shared_ptr<Site> site) {
    // Commands may change state, so only POST runs them, and a plain GET from a link cannot.
    if (request.method() != http::verb::post) {
        co_return error_response(request, http::status::method_not_allowed, "use POST");
    }
    // Facility names are answered here before the command table is consulted.
    if (name == version_facility) {
        co_return make_response(request, http::status::ok, "application/json",
                                util::compact_json(json::string(app_version)));
    }
    // shell:relaunch answers on its connection, before it gets here.
    if (name == update_check_facility) co_return co_await check_update(std::move(request), site);
    if (name == update_install_facility) co_return co_await install_update(std::move(request), site);
    // Unknown names get 404 without reaching the dispatcher.
    if (!commands::is_command(name)) {
        co_return error_response(request, http::status::not_found, "unknown command: " + name);
    }
    // An empty body stands for an empty argument object, so commands without arguments can be
    // posted with no body.
    std::string args = request.body().empty() ? std::string("{}") : request.body();
    Result<std::string> result = co_await async_dispatch(site->context, name, std::move(args), asio::use_awaitable);
    co_return result_response(request, result);
}

// Builds a name in the form drovane-sessions-YYYYmmdd-HHMMSS.json from local time. localtime_r
// writes into its own tm rather than into shared static storage.
std::string export_file_name() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string("drovane-sessions-") + stamp + ".json";
}

// Reads {"ids": [...], "format": "..."} strictly, like a command's arguments.
Result<std::pair<std::vector<std::string>, std::string>> read_export_request(std::string_view body) {
    // An empty body parses as {}, which then fails on the missing "ids" field with that field's
    // own message.
    auto value = util::parse_json_strict(body.empty() ? std::string_view("{}") : body);
    if (!value) return fail(value.error());
    auto object = util::expect_object(*value, "export request");
    if (!object) return fail(object.error());
    auto ids_field = util::require_field(**object, "ids");
    if (!ids_field) return fail(ids_field.error());
    auto ids = util::read_string_array(**ids_field);
    if (!ids) return fail(ids.error());
    auto format = util::read_string_field(**object, "format");
    if (!format) return fail(format.error());
    return std::pair{std::move(*ids), std::move(*format)};
}

Response export_download(const Request& request, Site& site) {
    if (request.method() != http::verb::post) {
        return error_response(request, http::status::method_not_allowed, "use POST");
    }
    auto wanted = read_export_request(request.body());
    if (!wanted) return error_response(request, http::status::bad_request, wanted.error());
    // Any export error becomes 400.
    auto document = exporting::export_document(*site.context.state, wanted->first, wanted->second);
    if (!document) return error_response(request, http::status::bad_request, document.error());
    Response response = make_response(request, http::status::ok, "application/json", std::move(*document));
    // Content-Disposition makes the browser save the JSON as a file under the stamped name instead
    // of showing it.
    response.set(http::field::content_disposition, "attachment; filename=\"" + export_file_name() + "\"");
    return response;
}

}  // namespace

asio::awaitable<Response> handle_api(Request request, std::vector<std::string> segments, std::shared_ptr<Site> site) {
    // segments is the path after /api, so /api/invoke/NAME arrives as ["invoke", NAME].
    if (segments.size() == 2 && segments[0] == "invoke") {
        std::string name = segments[1];
        co_return co_await invoke(std::move(request), std::move(name), site);
    }
    if (segments.size() == 1 && segments[0] == "export") co_return export_download(request, *site);
    // The version is answered for any method.
    if (segments.size() == 1 && segments[0] == "version") {
        json::object version{{"version", app_version}};
        co_return make_response(request, http::status::ok, "application/json", util::compact_json(version));
    }
    // Installing and relaunching answer on their connections, before they get here.
    if (segments.size() == 2 && segments[0] == "update") {
        if (request.method() != http::verb::post) {
            co_return error_response(request, http::status::method_not_allowed, "use POST");
        }
        // A POST to any other /api/update/ name falls through to 404.
        if (segments[1] == "check") co_return co_await check_update(std::move(request), site);
    }
    co_return error_response(request, http::status::not_found, "not found");
}

}  // namespace drovane::shell::web
