#pragma once

#include <webkit2/webkit2.h>

#include "shell/shell.hpp"

namespace drovane::shell::gtk {

// Delivers events to the page: emitted from any thread, run as a call into
// the page on the main thread (the web view is not thread-safe).
class PageEventSink : public EventSink {
public:
    // Main thread; the view is kept alive by the sink from here on.
    void attach(WebKitWebView* view);
    ~PageEventSink() override;

    void emit(std::string_view name, std::string payload_json) override;

private:
    WebKitWebView* view_ = nullptr;  // touched on the main thread only
};

}  // namespace drovane::shell::gtk
