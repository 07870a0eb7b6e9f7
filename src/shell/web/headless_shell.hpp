#pragma once

#include <memory>

#include "app.hpp"
#include "shell/facilities.hpp"

namespace drovane::shell::web {

// No window: the UI and its HTTP bridge on a loopback port, served by an
// event loop on the main thread. SIGINT and SIGTERM are the exit request, and
// so is a relaunch asked for over the bridge. `updates` must outlive the shell.
Result<std::unique_ptr<app::Shell>> make_headless_shell(const app::HeadlessOptions& options, Updates& updates);

}  // namespace drovane::shell::web
