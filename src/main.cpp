#include <iostream>

#include "app.hpp"
#include "shell/facilities.hpp"
#include "shell/gtk/window_shell.hpp"
#include "shell/updater/relaunch.hpp"
#include "shell/web/headless_shell.hpp"

int main(int argc, char** argv) {
    // Before anything runs that could install over the program file.
    drovane::shell::Updates updates(drovane::updater::current_launch_command());
    const drovane::app::ShellFactories shells{
        .window = [&](int& gtk_argc, char**& gtk_argv) {
            return drovane::shell::gtk::make_window_shell(gtk_argc, gtk_argv, updates);
        },
        .headless = [&](const drovane::app::HeadlessOptions& options) {
            return drovane::shell::web::make_headless_shell(options, updates);
        },
    };
    const int status = drovane::app::run(argc, argv, shells);
    // run() has cleaned up (proxy stopped, system proxy restored) and torn the shell down.
    if (updates.relaunch_requested && updates.launch) {
        auto failed = drovane::updater::relaunch(*updates.launch);
        std::cerr << "drovane-capture: " << failed.error() << std::endl;
    }
    return status;
}
