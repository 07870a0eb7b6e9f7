/*
 * Sends named events into the page. emit builds a script call and schedules it on the default main
 * context; there the view is read and the script runs only if the view currently shows an
 * application page. Events may come from any thread, but the web view is touched only inside the
 * scheduled call.
 */
#include "shell/gtk/event_sink.hpp"

#include <memory>
#include <string>

#include <boost/json.hpp>

#include "shell/gtk/origin.hpp"
#include "util/json.hpp"

namespace drovane::shell::gtk {

namespace {

struct PendingEvent {
    WebKitWebView* const* view;  // the sink's, read when the call runs
    std::string script;
};

}  // namespace

void PageEventSink::attach(WebKitWebView* view) {
    // The sink's own reference is released only in the destructor.
    view_ = WEBKIT_WEB_VIEW(g_object_ref(view));
}

PageEventSink::~PageEventSink() {
    if (view_ != nullptr) g_object_unref(view_);
}

void PageEventSink::emit(std::string_view name, std::string payload_json) {
    // Compact JSON is a JavaScript expression, so the payload arrives parsed.
    std::string script = "window.__DROVANE_EMIT__ && window.__DROVANE_EMIT__(" +
                         util::compact_json(boost::json::string(name)) + "," + payload_json + ");";
    // Owned by the scheduled call; the destroy notify deletes it once the call has run.
    auto* pending = new PendingEvent{&view_, std::move(script)};
    // With a null context this targets the default main context: it runs at once if the caller
    // already owns that context, otherwise it is queued.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* event = static_cast<PendingEvent*>(data);
            // A null view means attach has not happened yet, and the event is dropped.
            WebKitWebView* view = *event->view;
            const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
            // A view that has navigated away from the app origin, or has no URI yet, gets no
            // script.
            if (uri != nullptr && is_app_uri(uri)) {
                // No callback is given, so the script's result and any error are not observed.
                webkit_web_view_evaluate_javascript(view, event->script.c_str(), -1, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
            }
            return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<PendingEvent*>(data); });
}

}  // namespace drovane::shell::gtk
