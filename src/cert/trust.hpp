#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "app_state.hpp"
#include "util/result.hpp"

namespace drovane::cert {

inline constexpr const char* status_missing = "missing";
inline constexpr const char* status_untrusted = "untrusted";
inline constexpr const char* status_trusted = "trusted";
inline constexpr const char* ca_status_file_name = "ca_status.json";

// The content of ca_status.json: which certificate a successful install trusted.
struct PersistedCertificateStatus {
    std::string certificate_status;
    std::string serial_number;

    boost::json::value to_json() const;
    // Both keys required as strings; other keys ignored.
    static Result<PersistedCertificateStatus> from_json(const boost::json::value& value);
};

// "missing", "untrusted" or "trusted" from the files in `ca_dir`; never fails.
std::string initial_certificate_status(const std::filesystem::path& ca_dir);

// Writes ca_status.json (2-space JSON, no trailing newline) into `ca_dir`,
// creating the directory when needed.
Status write_certificate_status(const std::filesystem::path& ca_dir, std::string_view certificate_status,
                                std::string_view serial_number);

// Trusts the certificate at `cert_path` in the login keychain with `security`.
boost::asio::awaitable<Status> trust_ca_pem(std::filesystem::path cert_path);

// The three certificate commands. Each answers with a copy of the status;
// their failures go into lastError. The only error result is the
// poisoned-lock text. `ca_dir` is cert::ca_dir() outside tests.
Result<AppStatus> generate_ca(Guarded<AppStatus>& status, const std::filesystem::path& ca_dir);
boost::asio::awaitable<Result<AppStatus>> install_ca(std::shared_ptr<Guarded<AppStatus>> status,
                                                     std::filesystem::path ca_dir);
Result<AppStatus> reset_ca(Guarded<AppStatus>& status, const std::filesystem::path& ca_dir);

}  // namespace drovane::cert
