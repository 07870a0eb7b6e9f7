#pragma once

#include <webkit2/webkit2.h>

namespace drovane::shell::gtk {

// Keeps the window on our own pages: every navigation or new window outside
// our origin is refused, and a web link the user clicked opens in the default browser.
void confine_navigation(WebKitWebView* view);

}  // namespace drovane::shell::gtk
