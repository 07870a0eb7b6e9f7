#pragma once

#include <memory>

#include "app.hpp"
#include "shell/facilities.hpp"

namespace drovane::shell::gtk {

// The native window. Fails when no display can be opened. `updates` must
// outlive the shell.
Result<std::unique_ptr<app::Shell>> make_window_shell(int& argc, char**& argv, Updates& updates);

}  // namespace drovane::shell::gtk
