#pragma once

#include <webkit2/webkit2.h>

namespace drovane::shell::gtk {

// Serves the embedded assets at drovane://app/..., registered as a secure,
// CORS-enabled scheme so the page's module scripts load as from any web origin.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace drovane::shell::gtk
