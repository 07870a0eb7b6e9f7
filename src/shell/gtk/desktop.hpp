#pragma once

// The desktop facilities of the window: the save-file dialog and opening a
// web address in the default browser.

#include <functional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <gtk/gtk.h>

#include "util/result.hpp"

namespace drovane::shell::gtk {

// Compact JSON of the result, or the error text.
using FacilityReply = std::function<void(Result<std::string>)>;

// Args {defaultPath?, filters?: [{name, extensions}]}. Replies with the chosen
// path as a JSON string, or null when the user cancels. Main thread.
void show_save_dialog(GtkWindow* parent, const boost::json::value& args, FacilityReply reply);

// Args {url}: http and https only, shown by the default browser. Result null.
Result<std::string> open_url(const boost::json::value& args);

// Opens `url` in the default browser when it is an http or https address.
Status open_in_browser(std::string_view url);

}  // namespace drovane::shell::gtk
