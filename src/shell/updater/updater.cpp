/*
 * Ties the update steps together. check_for_update fetches the manifest under a size cap and asks
 * read_manifest for a release newer than the current version. download_and_install fetches the
 * package, verifies its signature against the configured key, and only then hands the bytes to
 * replace_program. install_latest chains the two. Each coroutine takes Config by value, so its
 * copy lives in the coroutine frame across suspensions.
 */
#include "shell/updater/updater.hpp"

#include <cstdlib>

#include <boost/json.hpp>

#include "shell/updater/fetch.hpp"
#include "shell/updater/install.hpp"
#include "shell/updater/manifest.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/version.hpp"

namespace drovane::updater {

namespace asio = boost::asio;

namespace {

// These caps are passed to https_get as byte limits: 1 MiB for the manifest text and 512 MiB for a
// package.
constexpr std::uint64_t manifest_limit = 1024 * 1024;
constexpr std::uint64_t package_limit = 512ull * 1024 * 1024;

}  // namespace

Config default_config(std::filesystem::path target) {
    Config config;
    const char* endpoint = std::getenv("DROVANE_UPDATE_ENDPOINT");
    // An empty variable counts as unset, so the compiled-in endpoint applies.
    config.endpoint = endpoint != nullptr && *endpoint != '\0' ? endpoint : DROVANE_UPDATE_ENDPOINT;
    config.public_key = DROVANE_UPDATE_PUBKEY;
    config.current_version = DROVANE_VERSION;
    config.platform = current_platform();
    config.target = std::move(target);
    return config;
}

// Builds the manifest's platform key from compile-time macros; for example, a Linux aarch64 build
// gives "linux-aarch64". An unrecognised system or CPU gives an "unknown" part.
std::string current_platform() {
#if defined(__linux__)
    std::string os = "linux";
#elif defined(__APPLE__)
    std::string os = "darwin";
#else
    std::string os = "unknown";
#endif
#if defined(__x86_64__)
    return os + "-x86_64";
#elif defined(__aarch64__)
    return os + "-aarch64";
#else
    return os + "-unknown";
#endif
}

boost::json::value update_json(const std::optional<Update>& update) {
    if (!update) return nullptr;
    boost::json::object object;
    object["version"] = update->version;
    object["currentVersion"] = update->current_version;
    // An absent date or body becomes JSON null rather than being left out.
    object["date"] = update->date ? boost::json::value(*update->date) : nullptr;
    object["body"] = update->body ? boost::json::value(*update->body) : nullptr;
    return object;
}

asio::awaitable<Result<std::optional<Update>>> check_for_update(Config config) {
    auto current = parse_version(config.current_version);
    // A current version that does not parse stops the check before any network request.
    if (!current) co_return fail("invalid current version: " + current.error());
    auto text = co_await https_get(config.endpoint, manifest_limit, config.time_limit, {});
    if (!text) co_return fail(text.error());
    auto release = read_manifest(*text, config.platform, *current);
    if (!release) co_return fail(release.error());
    // A manifest with no newer release for this platform is not an error; it yields an empty
    // optional.
    if (!*release) co_return std::nullopt;

    auto& found = **release;
    // The current version is passed on as the configured text, not re-formatted from the parsed
    // Version.
    co_return Update{std::move(found.version), config.current_version, std::move(found.pub_date),
                     std::move(found.notes), std::move(found.url), std::move(found.signature)};
}

asio::awaitable<Status> download_and_install(Config config, Update update, ProgressHandler on_progress) {
    // The key is decoded before the download, so a bad compiled-in key fails without any network
    // traffic.
    auto key = decode_public_key(config.public_key);
    if (!key) co_return fail(key.error());
    // Unsigned is refused before any byte is fetched.
    if (update.signature.empty()) co_return fail("update package is not signed");
    auto package = co_await https_get(update.url, package_limit, config.time_limit, std::move(on_progress));
    if (!package) co_return fail(package.error());
    // The whole package is held in memory here, and the target is untouched until verification
    // succeeds.
    if (auto verified = verify_signature(*package, update.signature, *key); !verified) {
        co_return fail(verified.error());
    }
    co_return replace_program(config.target, *package);
}

asio::awaitable<Status> install_latest(Config config, ProgressHandler on_progress) {
    auto update = co_await check_for_update(config);
    if (!update) co_return fail(update.error());
    if (!*update) co_return fail("no update available");
    auto installed = co_await download_and_install(std::move(config), std::move(**update), std::move(on_progress));
    co_return installed;
}

}  // namespace drovane::updater
