/*
 * Tracks whether the proxy's CA is missing, untrusted or trusted, and runs the generate, install
 * and reset commands. On disk the state is the CA certificate and key files plus ca_status.json,
 * which records the serial of the certificate a successful install trusted. The status counts as
 * trusted only while that recorded serial equals the serial of the certificate now on disk.
 * Install runs the `security` tool against the login keychain with no lock held, then locks the
 * shared AppStatus to record the outcome; generate and reset update it under the lock and return a
 * copy.
 */
#include "cert/trust.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <boost/json.hpp>

#include "cert/ca.hpp"
#include "cert/files.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/tool_runner.hpp"

namespace drovane::cert {

namespace fs = std::filesystem;

namespace {

constexpr const char* keychain_suffix = "/Library/Keychains/login.keychain-db";

// A directory that exists but is not ours holds no CA we would ever use.
bool dir_unusable(const fs::path& dir) {
    std::error_code error;
    // symlink_status looks at a symlink itself rather than its target. An absent directory is not
    // called unusable here; the file checks that follow then report "missing".
    if (fs::symlink_status(dir, error).type() == fs::file_type::not_found) return false;
    return !util::ensure_private_dir(dir);
}

// Any failure (unreadable file, bad JSON, wrong shape, a status other than trusted) gives the
// empty string, which the caller treats as no recorded trust.
std::string persisted_status_serial_or_empty(const fs::path& status_path) {
    if (!metadata_readable(status_path)) return {};
    auto text = read_text_file(status_path);
    if (!text) return {};
    auto value = util::parse_json_strict(*text);
    if (!value) return {};
    auto persisted = PersistedCertificateStatus::from_json(*value);
    if (!persisted || persisted->certificate_status != status_trusted) return {};
    return persisted->serial_number;
}

Result<std::string> login_keychain_path() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return fail("Failed to resolve login keychain: environment variable not found");
    const std::string_view value(home);
    // HOME must be valid UTF-8 in full; the error text shows its lossy form so the message itself
    // stays valid text.
    if (util::valid_utf8_prefix(value) != value.size()) {
        return fail("Failed to resolve login keychain: environment variable was not valid unicode: \"" +
                    util::utf8_lossy(value) + "\"");
    }
    return std::string(value) + keychain_suffix;
}

// Reads the certificate on disk and records it as trusted.
Status persist_trusted(const fs::path& ca_dir, const fs::path& cert_path) {
    auto cert_pem = read_text_file(cert_path);
    if (!cert_pem) return fail(cert_pem.error());
    auto serial = certificate_serial_number(*cert_pem);
    if (!serial) return fail(serial.error());
    return write_certificate_status(ca_dir, status_trusted, *serial);
}

// Deletes one file; a file that is not there is skipped.
Status remove_if_present(const fs::path& path) {
    // A file that is already gone counts as removed, so reset also works when only some of the CA
    // files exist.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return fail("Failed to remove " + util::utf8_lossy(path.string()) + ": " + std::strerror(errno));
}

// Writes both fields and copies the status while still holding the lock, so the caller gets one
// consistent snapshot.
Result<AppStatus> finish(Guarded<AppStatus>& status, const char* certificate_status,
                         std::optional<std::string> last_error) {
    auto held = status.lock();
    if (!held) return fail(held.error());
    (*held)->certificate_status = certificate_status;
    (*held)->last_error = std::move(last_error);
    AppStatus copy = **held;
    return copy;
}

}  // namespace

boost::json::value PersistedCertificateStatus::to_json() const {
    return boost::json::object{
        {"certificateStatus", certificate_status},
        {"serialNumber", serial_number},
    };
}

Result<PersistedCertificateStatus> PersistedCertificateStatus::from_json(const boost::json::value& value) {
    auto object = util::expect_object(value, "struct PersistedCertificateStatus");
    if (!object) return fail(object.error());
    auto status = util::read_string_field(**object, "certificateStatus");
    if (!status) return fail(status.error());
    auto serial = util::read_string_field(**object, "serialNumber");
    if (!serial) return fail(serial.error());
    return PersistedCertificateStatus{std::move(*status), std::move(*serial)};
}

// Missing if the directory is unusable or either file's metadata is unreadable; untrusted if the
// certificate cannot be read or has no serial; trusted only on a serial match. Example: after the
// CA is regenerated with a new key its serial changes, the recorded one no longer matches, and the
// status is untrusted.
std::string initial_certificate_status(const fs::path& ca_dir) {
    const fs::path cert_path = ca_dir / ca_cert_file_name;
    if (dir_unusable(ca_dir) || !metadata_readable(cert_path) || !metadata_readable(ca_dir / ca_key_file_name)) {
        return status_missing;
    }
    auto cert_pem = read_text_file(cert_path);
    if (!cert_pem) return status_untrusted;
    auto serial = certificate_serial_number(*cert_pem);
    if (!serial) return status_untrusted;
    const std::string trusted_serial = persisted_status_serial_or_empty(ca_dir / ca_status_file_name);
    return !trusted_serial.empty() && trusted_serial == *serial ? status_trusted : status_untrusted;
}

Status write_certificate_status(const fs::path& ca_dir, std::string_view certificate_status,
                                std::string_view serial_number) {
    if (auto usable = util::ensure_private_dir(ca_dir); !usable) return fail(usable.error());
    const PersistedCertificateStatus persisted{std::string(certificate_status), std::string(serial_number)};
    // Written atomically with mode 0644, so a reader sees either the old file or the whole new
    // one.
    return util::write_file_atomic(ca_dir / ca_status_file_name, util::pretty_json(persisted.to_json()), 0644);
}

boost::asio::awaitable<Status> trust_ca_pem(fs::path cert_path) {
    auto keychain = login_keychain_path();
    if (!keychain) co_return fail(keychain.error());
    // The trust setting is added as a root into the user's login keychain path built above, not
    // into any system keychain.
    std::vector<std::string> args{"add-trusted-cert", "-r", "trustRoot", "-k", *keychain, cert_path.string()};
    // The tool's standard streams are the proxy's own, so anything it prints or asks goes straight
    // through.
    auto ran = co_await util::run_tool("security", std::move(args), util::ToolStdio::inherit);
    if (!ran) co_return fail("Failed to execute security: " + ran.error());
    if (!ran->success()) co_return fail("Failed to install CA certificate");
    co_return Status{};
}

Result<AppStatus> generate_ca(Guarded<AppStatus>& status, const fs::path& ca_dir) {
    // Success or failure, the status becomes untrusted; only lastError tells the two apart.
    auto ca = load_or_create_ca(ca_dir);
    std::optional<std::string> last_error;
    if (!ca) last_error = "Failed to generate CA: " + ca.error();
    return finish(status, status_untrusted, std::move(last_error));
}

boost::asio::awaitable<Result<AppStatus>> install_ca(std::shared_ptr<Guarded<AppStatus>> status, fs::path ca_dir) {
    const fs::path cert_path = ca_dir / ca_cert_file_name;
    // The CA is loaded or created first; if that fails the tool never runs.
    if (auto ca = load_or_create_ca(ca_dir); !ca) {
        co_return finish(*status, status_untrusted, "Failed to generate CA: " + ca.error());
    }
    // No lock is held while the tool runs: it may wait for the user.
    Status trusted = co_await trust_ca_pem(cert_path);

    // The lock is taken again only after the tool returns, and the outcome is written over
    // whatever status is current then.
    auto held = status->lock();
    if (!held) co_return fail(held.error());
    if (trusted) {
        (*held)->certificate_status = status_trusted;
        // The keychain trust has already happened, so a failure to record it leaves the status
        // trusted and only notes the failure in lastError.
        auto persisted = persist_trusted(ca_dir, cert_path);
        (*held)->last_error = persisted ? std::nullopt
                                        : std::optional<std::string>("CA trusted but failed to persist status: " +
                                                                     persisted.error());
    } else {
        (*held)->certificate_status = status_untrusted;
        (*held)->last_error =
            trusted.error() + "; Manual install required at: " + util::utf8_lossy(cert_path.string());
    }
    AppStatus copy = **held;
    co_return copy;
}

// The lock is held for the whole removal. Removal stops at the first file that fails, leaving any
// later ones in place, yet the status becomes missing either way.
Result<AppStatus> reset_ca(Guarded<AppStatus>& status, const fs::path& ca_dir) {
    auto held = status.lock();
    if (!held) return fail(held.error());
    std::optional<std::string> last_error;
    for (const char* name : {ca_cert_file_name, ca_key_file_name, ca_status_file_name}) {
        if (auto removed = remove_if_present(ca_dir / name); !removed) {
            last_error = "Failed to remove CA files: " + removed.error();
            break;
        }
    }
    (*held)->certificate_status = status_missing;
    (*held)->last_error = std::move(last_error);
    AppStatus copy = **held;
    return copy;
}

}  // namespace drovane::cert
