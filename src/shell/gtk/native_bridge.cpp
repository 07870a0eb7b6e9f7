/*
 * Connects page scripts to the back end through a WebKit script message handler with replies. The
 * constructor injects a script that defines invoke and listen, then registers the "drovane"
 * handler. Each message is checked against the view's current address and parsed as {name, args};
 * it is then answered by one of the shell facilities or handed to commands::dispatch. Every path
 * answers through a FacilityReply from make_reply. That reply may be called from any thread, and
 * it posts the JSON envelope back to the main context while keeping the WebKit reply and the
 * script context alive until then.
 */
#include "shell/gtk/native_bridge.hpp"

#include <memory>
#include <string>

#include <boost/json.hpp>

#include "shell/facilities.hpp"
#include "shell/gtk/desktop.hpp"
#include "shell/gtk/origin.hpp"
#include "shell/gtk/updates.hpp"
#include "util/json.hpp"

namespace drovane::shell::gtk {

namespace json = boost::json;

namespace {

// Must match both window.webkit.messageHandlers.drovane in the script and the signal detail in the
// constructor.
constexpr const char* handler_name = "drovane";

// Replies travel as {"ok": true, "value": ...} or {"ok": false, "error": "..."},
// so a failed call rejects with the plain error text.
constexpr const char* bridge_script = R"js((() => {
  const post = window.webkit.messageHandlers.drovane;
  const listeners = new Map();
  const invoke = (name, args) =>
    post.postMessage(JSON.stringify({ name, args: args ?? {} })).then((reply) => {
      const answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  const listen = (event, handler) => {
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      listeners.set(event, handlers);
    }
    const entry = (payload) => handler(payload);
    handlers.add(entry);
    return Promise.resolve(() => { handlers.delete(entry); });
  };
  const emit = (event, payload) => {
    for (const entry of [...(listeners.get(event) ?? [])]) {
      try { entry(payload); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, "__DROVANE__", { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__DROVANE_EMIT__", { value: emit });
})();)js";

// A reply that may be answered later, from any thread; delivered on the main thread.
struct PendingReply {
    // Referenced in make_reply and released only by the holder's deleter.
    WebKitScriptMessageReply* reply;
    // Kept so that the answer can be created as a string value in the page's script context.
    JSCContext* context;
    // Filled in by the reply function just before the answer is posted.
    Result<std::string> result;
};

// A value "42" becomes {"ok":true,"value":42} and an error "x" becomes {"ok":false,"error":"x"};
// the value is spliced in raw, so it must already be valid JSON.
std::string envelope(const Result<std::string>& result) {
    if (!result) return util::compact_json(json::object{{"ok", false}, {"error", result.error()}});
    return "{\"ok\":true,\"value\":" + *result + "}";
}

// Takes a reference on the reply and on the value's context, and shares them through one holder so
// the deleter releases both exactly once.
FacilityReply make_reply(JSCValue* value, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto holder = std::shared_ptr<PendingReply>(new PendingReply{reply, context, std::string()},
                                                [](PendingReply* pending) {
                                                    webkit_script_message_reply_unref(pending->reply);
                                                    g_object_unref(pending->context);
                                                    delete pending;
                                                });
    // Each call posts its own heap copy of the holder, so the reply and context stay alive until
    // the last posted answer has run, even after every copy of this function is gone.
    return [holder](Result<std::string> result) {
        auto* pending = new std::shared_ptr<PendingReply>(holder);
        (*pending)->result = std::move(result);
        // With a null context the answer runs on the default main context: at once if the caller
        // already owns it, otherwise queued from whatever thread called.
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto& answer = **static_cast<std::shared_ptr<PendingReply>*>(data);
                std::string text = envelope(answer.result);
                JSCValue* value = jsc_value_new_string(answer.context, text.c_str());
                webkit_script_message_reply_return_value(answer.reply, value);
                g_object_unref(value);
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<std::shared_ptr<PendingReply>*>(data); });
    };
}

}  // namespace

NativeBridge::NativeBridge(WebKitUserContentManager* manager, WebKitWebView* view, GtkWindow* window,
                           commands::Context context, Updates& updates)
    : view_(view), window_(window), context_(std::move(context)), updates_(updates) {
    // Only our own pages get the bridge object.
    const char* allowed[] = {"drovane://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager keeps its own reference to the script, so the local one is dropped.
    webkit_user_script_unref(script);
    // The signal must be connected before the handler is registered.
    g_signal_connect(manager, "script-message-with-reply-received::drovane", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
}

gboolean NativeBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
    static_cast<NativeBridge*>(self)->handle(value, reply);
    // TRUE tells WebKit the message is taken and will be answered through the reply, which every
    // path in handle does.
    return TRUE;
}

void NativeBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    // The reply is made before any check, so even a refused or malformed message gets an answer.
    FacilityReply answer = make_reply(value, reply);
    // The window only ever shows our origin, but a message from anywhere else is refused outright.
    const char* page = webkit_web_view_get_uri(view_);
    // The check uses the view's current address, not the message's origin, and refuses before the
    // message is parsed.
    if (page == nullptr || !is_app_uri(page)) return answer(fail("the bridge answers only the application's own pages"));

    gchar* raw = jsc_value_to_string(value);
    // A null string becomes empty, which the strict parse then rejects.
    std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    auto message = util::parse_json_strict(text);
    if (!message || !message->is_object()) return answer(fail("malformed bridge message"));
    const json::value* name_value = message->get_object().if_contains("name");
    const json::value* args = message->get_object().if_contains("args");
    // args must be present but may be any JSON value; the injected script always sends {} when the
    // caller gives none.
    if (name_value == nullptr || !name_value->is_string() || args == nullptr) {
        return answer(fail("malformed bridge message"));
    }
    std::string name(name_value->get_string());

    // The version is answered as a JSON string.
    if (name == version_facility) return answer(util::compact_json(json::string(app_version)));
    // The save dialog answers later, from its response handler.
    if (name == save_dialog_facility) return show_save_dialog(window_, *args, std::move(answer));
    if (name == open_url_facility) return answer(open_url(*args));
    if (name == update_check_facility) return check_update(updates_, context_.runtime, std::move(answer));
    // Progress events go through the context's sink while the install runs.
    if (name == update_install_facility) {
        return install_update(updates_, context_.runtime, *context_.sink, std::move(answer));
    }
    // Relaunch answers at once, after asking the window to close.
    if (name == relaunch_facility) return answer(relaunch(updates_, window_));
    // Synchronous commands answer here on the main thread; asynchronous ones
    // answer from the runtime, and the reply hops back to this thread.
    commands::dispatch(context_, name, util::compact_json(*args), std::move(answer));
}

}  // namespace drovane::shell::gtk
