/*
 * Builds the desktop shell from GTK and WebKit. make_window_shell starts GTK and returns a
 * WindowShell. open_main builds a web view with the asset scheme, the native bridge and the event
 * sink, and loads the start page. run_loop then drives the GTK main loop until the window closes,
 * a signal arrives or the ready callback fails. open_main must run before run_loop, which only
 * spins what is already shown.
 */
#include "shell/gtk/window_shell.hpp"

#include <csignal>
#include <optional>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/event_sink.hpp"
#include "shell/gtk/native_bridge.hpp"
#include "shell/gtk/navigation.hpp"
#include "shell/gtk/origin.hpp"

namespace drovane::shell::gtk {

namespace {

// The initial window size in pixels; min_width and min_height become the geometry-hint floor that
// the user cannot resize below.
constexpr int window_width = 1100;
constexpr int window_height = 720;
constexpr int min_width = 760;
constexpr int min_height = 520;

class WindowShell : public app::Shell {
public:
    explicit WindowShell(Updates& updates) : updates_(updates) {}
    // The bridge is torn down first, while the window that holds its web view still exists.
    ~WindowShell() override {
        bridge_.reset();
        if (window_ != nullptr) gtk_widget_destroy(window_);
    }

    EventSink& events() override { return sink_; }

    Status open_main(const commands::Context& context) override {
        WebKitWebContext* web_context = webkit_web_context_new();
        register_asset_scheme(web_context);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                  "user-content-manager", content, nullptr));
        // The view now holds its own references to the context and the content manager, so ours
        // are dropped here.
        g_object_unref(web_context);
        g_object_unref(content);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_set_role(window, "main");
        gtk_window_set_title(window, "Drovane Capture");
        gtk_window_set_default_size(window, window_width, window_height);
        // Only the min-size fields are read, as the GDK_HINT_MIN_SIZE mask says; the other fields
        // stay zeroed.
        GdkGeometry hints{};
        hints.min_width = min_width;
        hints.min_height = min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
        // Closing the window is the exit request; the window itself goes with the shell.
        g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* closing, GdkEvent*, gpointer) -> gboolean {
                             // Returning TRUE blocks GTK's default destroy, so the widget only
                             // disappears from screen while gtk_main returns.
                             gtk_widget_hide(closing);
                             gtk_main_quit();
                             return TRUE;
                         }),
                         nullptr);

        // Bridge, sink and navigation rules are all set up before the start URI is loaded, so they
        // are in place when the page begins loading.
        bridge_.emplace(content, view, window, context, updates_);
        sink_.attach(view);
        confine_navigation(view);
        webkit_web_view_load_uri(view, start_uri);
        gtk_widget_show_all(window_);
        return {};
    }

    Status run_loop(std::function<Status()> ready) override {
        struct Start {
            std::function<Status()> ready;
            Status outcome;
        } start{std::move(ready), {}};
        // The ready callback runs once, at high priority, after gtk_main starts. A failure quits
        // the loop and becomes run_loop's result; success leaves the loop running. start lives on
        // this frame, which stays alive while gtk_main blocks.
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer data) -> gboolean {
                auto* start = static_cast<Start*>(data);
                start->outcome = start->ready();
                if (!start->outcome) gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            &start, nullptr);
        // SIGINT and SIGTERM close the window like the user would.
        auto quit = +[](gpointer) -> gboolean {
            gtk_main_quit();
            // The handler stays installed so that repeated signals keep quitting; both sources are
            // removed once gtk_main returns.
            return G_SOURCE_CONTINUE;
        };
        guint interrupt = g_unix_signal_add(SIGINT, quit, nullptr);
        guint terminate = g_unix_signal_add(SIGTERM, quit, nullptr);
        gtk_main();
        g_source_remove(interrupt);
        g_source_remove(terminate);
        return start.outcome;
    }

private:
    Updates& updates_;
    PageEventSink sink_;
    // Null until open_main runs; the destructor destroys the window only if it was set.
    GtkWidget* window_ = nullptr;
    std::optional<NativeBridge> bridge_;
};

}  // namespace

Result<std::unique_ptr<app::Shell>> make_window_shell(int& argc, char**& argv, Updates& updates) {
    g_set_prgname("drovane-capture");
    g_set_application_name("Drovane Capture");
    if (!gtk_init_check(&argc, &argv)) return fail("cannot open a display");
    return std::make_unique<WindowShell>(updates);
}

}  // namespace drovane::shell::gtk
