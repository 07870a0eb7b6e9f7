#pragma once

// The updater inside the window: checks and installs run on the shared
// runtime and answer through a reply, which hops back to the main thread.

#include <boost/asio/any_io_executor.hpp>
#include <gtk/gtk.h>

#include "shell/facilities.hpp"
#include "shell/gtk/desktop.hpp"
#include "shell/shell.hpp"

namespace drovane::shell::gtk {

// Replies with null or the update found.
void check_update(const Updates& updates, boost::asio::any_io_executor runtime, FacilityReply reply);

// Replies with null once installed; progress goes to the page as "updater://progress" events.
void install_update(const Updates& updates, boost::asio::any_io_executor runtime, EventSink& sink,
                    FacilityReply reply);

// Closes `window` as the user would; once the exit clean-up is done the program
// starts again. Result null. Main thread.
Result<std::string> relaunch(Updates& updates, GtkWindow* window);

}  // namespace drovane::shell::gtk
