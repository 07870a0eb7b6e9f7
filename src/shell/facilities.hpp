#pragma once

// The shell facilities the page calls besides the fourteen commands.

#include <string_view>

namespace drovane::shell {

inline constexpr std::string_view app_version = DROVANE_VERSION;

inline constexpr std::string_view version_facility = "shell:version";
inline constexpr std::string_view save_dialog_facility = "shell:save_dialog";
inline constexpr std::string_view open_url_facility = "shell:open_url";

// The updater arrives in a later build; until then these answer with this text.
inline constexpr std::string_view updater_unavailable_text = "the updater is not available in this build";

inline bool is_update_facility(std::string_view name) {
    return name == "shell:update_check" || name == "shell:update_install" || name == "shell:relaunch";
}

}  // namespace drovane::shell
