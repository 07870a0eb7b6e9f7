#pragma once

// The page's way to the back end inside the window: a script injected before
// any page script defines window.__DROVANE__ { invoke, listen }, and invoke
// posts to a script message handler that answers through a reply.

#include <webkit2/webkit2.h>

#include "commands.hpp"
#include "shell/facilities.hpp"

namespace drovane::shell::gtk {

class NativeBridge {
public:
    // Installs the script and the handler on `manager`. The view, the
    // window and `updates` must outlive the bridge.
    NativeBridge(WebKitUserContentManager* manager, WebKitWebView* view, GtkWindow* window,
                 commands::Context context, Updates& updates);
    NativeBridge(const NativeBridge&) = delete;
    NativeBridge& operator=(const NativeBridge&) = delete;

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);

    WebKitWebView* view_;
    GtkWindow* window_;
    commands::Context context_;
    Updates& updates_;
};

}  // namespace drovane::shell::gtk
