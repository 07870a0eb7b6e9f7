#include "app.hpp"
#include "shell/gtk/window_shell.hpp"
#include "shell/web/headless_shell.hpp"

int main(int argc, char** argv) {
    const drovane::app::ShellFactories shells{
        .window = drovane::shell::gtk::make_window_shell,
        .headless = drovane::shell::web::make_headless_shell,
    };
    return drovane::app::run(argc, argv, shells);
}
