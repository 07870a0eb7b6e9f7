/*
 * Adapts the updater coroutines to facility replies. Check and install are spawned on the shared
 * runtime, and their completion handlers turn an escaped exception or an error value into a failed
 * reply, and success into JSON. Relaunch only checks that a restart is possible, sets the flag and
 * closes the window.
 */
#include "shell/gtk/updates.hpp"

#include <boost/asio/co_spawn.hpp>

#include "util/json.hpp"

namespace drovane::shell::gtk {

namespace asio = boost::asio;

void check_update(const Updates& updates, asio::any_io_executor runtime, FacilityReply reply) {
    // The completion handler runs on the runtime, so the reply is called off the main thread.
    asio::co_spawn(runtime, updater::check_for_update(updates.config),
                   [reply = std::move(reply)](std::exception_ptr error, Result<std::optional<updater::Update>> found) {
                       if (error) return reply(fail(unexpected_failure(error)));
                       if (!found) return reply(fail(found.error()));
                       reply(util::compact_json(updater::update_json(*found)));
                   });
}

void install_update(const Updates& updates, asio::any_io_executor runtime, EventSink& sink, FacilityReply reply) {
    // Checked before anything is downloaded, so an install the program could not restart from
    // never begins.
    if (auto ready = updates.can_restart(); !ready) return reply(fail(ready.error()));
    // The sink is captured by reference and must outlive the install.
    auto on_progress = [&sink](const updater::DownloadEvent& event) {
        sink.emit(update_progress_event, util::compact_json(updater::progress_json(event)));
    };
    asio::co_spawn(runtime, updater::install_latest(updates.config, std::move(on_progress)),
                   [reply = std::move(reply)](std::exception_ptr error, Status installed) {
                       if (error) return reply(fail(unexpected_failure(error)));
                       if (!installed) return reply(fail(installed.error()));
                       // The install result carries no value, so success is answered as JSON null.
                       reply(std::string("null"));
                   });
}

Result<std::string> relaunch(Updates& updates, GtkWindow* window) {
    if (auto ready = updates.can_restart(); !ready) return fail(ready.error());
    // Set before the close, so the flag is already in place when the close leads to exit.
    updates.relaunch_requested = true;
    gtk_window_close(window);
    return std::string("null");
}

}  // namespace drovane::shell::gtk
