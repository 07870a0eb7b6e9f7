#pragma once

#include <memory>

#include "app.hpp"

namespace drovane::shell::gtk {

// The native window. Fails when no display can be opened.
Result<std::unique_ptr<app::Shell>> make_window_shell(int& argc, char**& argv);

}  // namespace drovane::shell::gtk
