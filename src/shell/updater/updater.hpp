#pragma once

// The shell's updater: check the manifest, download, verify and install the
// new program file, relaunch. GUI-free; both shells wire it into their bridges.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "shell/updater/progress.hpp"
#include "util/result.hpp"

namespace drovane::updater {

struct Config {
    std::string endpoint;          // https URL of the manifest
    std::string public_key;        // base64 of a minisign public-key file
    std::string current_version;   // ours
    std::string platform;          // our key in the manifest's "platforms"
    std::filesystem::path target;  // the program file an install replaces
    std::chrono::milliseconds time_limit{300000};  // per check, per download
};

// The settings compiled in; DROVANE_UPDATE_ENDPOINT in the environment, when
// set and not empty, replaces the endpoint.
Config default_config(std::filesystem::path target);

// "linux-x86_64", "linux-aarch64", ...
std::string current_platform();

// A newer release than ours, as the manifest describes it.
struct Update {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    std::string url;
    std::string signature;
};

// null, or {"version","currentVersion","date","body"} (absent ones null).
boost::json::value update_json(const std::optional<Update>& update);

// Fetches the manifest; an update exists only when its version is newer than
// ours by semantic-versioning precedence (never a downgrade).
boost::asio::awaitable<Result<std::optional<Update>>> check_for_update(Config config);

// Downloads `update` over HTTPS, reporting progress, checks its signature
// against the configured key, and only then replaces the target. Nothing is
// written when any step fails.
boost::asio::awaitable<Status> download_and_install(Config config, Update update, ProgressHandler on_progress);

// A fresh check, then download_and_install. Error "no update available" when
// the check finds none.
boost::asio::awaitable<Status> install_latest(Config config, ProgressHandler on_progress);

}  // namespace drovane::updater
