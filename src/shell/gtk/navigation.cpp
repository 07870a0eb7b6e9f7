/*
 * Filters every policy decision of the view. Responses get WebKit's default handling, navigations
 * to application pages are allowed, and everything else is ignored. A refused request that came
 * from a user gesture is also handed to the default browser.
 */
#include "shell/gtk/navigation.hpp"

#include "shell/gtk/desktop.hpp"
#include "shell/gtk/origin.hpp"

namespace drovane::shell::gtk {

namespace {

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves response decisions to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only plain navigations to app pages are allowed; a new-window request for an app page falls
    // through and is ignored.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // A clicked https link opens in the browser; a redirect without a user gesture is just
    // ignored.
    if (uri != nullptr && webkit_navigation_action_is_user_gesture(action)) {
        (void)open_in_browser(uri);  // anything but http/https is dropped
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

void confine_navigation(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
}

}  // namespace drovane::shell::gtk
