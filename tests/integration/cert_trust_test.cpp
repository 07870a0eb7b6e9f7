#include "cert/trust.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "../unit/cert_test_support.hpp"
#include "cert/ca.hpp"

namespace drovane::cert {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::ScratchDir;

template <class T>
T run_task(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
        if (error) std::rethrow_exception(error);
        result.emplace(std::move(value));
    });
    io.run();
    return std::move(*result);
}

std::string serial_on_disk(const fs::path& dir) {
    return certificate_serial_number(testing::read_file(dir / "ca_cert.pem")).value_or("<none>");
}

std::string status_json(const std::string& status, const std::string& serial) {
    return "{\n  \"certificateStatus\": \"" + status + "\",\n  \"serialNumber\": \"" + serial + "\"\n}";
}

TEST(InitialCertificateStatus, FollowsTheFilesInTheCaDirectory) {
    struct Case {
        const char* name;
        // Prepares the directory; gets the serial of the CA created before it.
        std::function<void(const fs::path& dir, const std::string& serial)> prepare;
        const char* expected;
    };
    const auto status_file = [](std::string text) {
        return [text](const fs::path& dir, const std::string& serial) {
            std::string filled = text;
            if (auto at = filled.find("SERIAL"); at != std::string::npos) filled.replace(at, 6, serial);
            testing::write_file(dir / "ca_status.json", filled);
        };
    };
    const std::vector<Case> cases = {
        {"pair_without_status_file", [](auto&, auto&) {}, "untrusted"},
        {"trusted_and_matching", status_file(status_json("trusted", "SERIAL")), "trusted"},
        {"unknown_keys_ignored", status_file(R"({"x":1,"certificateStatus":"trusted","serialNumber":"SERIAL"})"),
         "trusted"},
        {"serial_of_another_certificate", status_file(status_json("trusted", "01:02")), "untrusted"},
        {"capital_trusted", status_file(status_json("Trusted", "SERIAL")), "untrusted"},
        {"serial_in_uppercase", [](const fs::path& dir, const std::string& serial) {
             std::string upper = serial;
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             testing::write_file(dir / "ca_status.json", status_json("trusted", upper));
         }, "untrusted"},
        {"missing_serial", status_file(R"({"certificateStatus":"trusted"})"), "untrusted"},
        {"serial_not_a_string", status_file(R"({"certificateStatus":"trusted","serialNumber":1})"), "untrusted"},
        {"duplicate_key", status_file(R"({"certificateStatus":"trusted","serialNumber":"SERIAL","serialNumber":"SERIAL"})"),
         "untrusted"},
        {"trailing_characters", status_file(status_json("trusted", "SERIAL") + "x"), "untrusted"},
        {"not_json", status_file("trusted"), "untrusted"},
        {"certificate_unparsable",
         [](const fs::path& dir, const std::string& serial) {
             testing::write_file(dir / "ca_status.json", status_json("trusted", serial));
             testing::write_file(dir / "ca_cert.pem", "not a certificate");
         },
         "untrusted"},
        {"key_missing", [](const fs::path& dir, const std::string&) { fs::remove(dir / "ca_key.pem"); }, "missing"},
        {"certificate_missing", [](const fs::path& dir, const std::string&) { fs::remove(dir / "ca_cert.pem"); },
         "missing"},
        {"directory_writable_by_others",
         [](const fs::path& dir, const std::string& serial) {
             testing::write_file(dir / "ca_status.json", status_json("trusted", serial));
             fs::permissions(dir, fs::perms::all);
         },
         "missing"},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        ASSERT_TRUE(load_or_create_ca(scratch.ca_dir()));
        c.prepare(scratch.ca_dir(), serial_on_disk(scratch.ca_dir()));
        EXPECT_EQ(initial_certificate_status(scratch.ca_dir()), c.expected) << c.name;
    }
    ScratchDir empty;
    EXPECT_EQ(initial_certificate_status(empty.ca_dir()), "missing");
    EXPECT_FALSE(fs::exists(empty.ca_dir())) << "reading the status creates nothing";
}

TEST(WriteCertificateStatus, WritesTheExactFileAndCreatesThePrivateDirectory) {
    ScratchDir scratch;
    const auto dir = scratch.path() / "nested" / "drovane-capture-ca";
    ASSERT_TRUE(write_certificate_status(dir, "trusted", "4f:0a:9c"));
    EXPECT_EQ(testing::read_file(dir / "ca_status.json"),
              "{\n  \"certificateStatus\": \"trusted\",\n  \"serialNumber\": \"4f:0a:9c\"\n}");
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
}

TEST(AppStateCreate, TakesTheCertificateStatusFromTheCaDirectory) {
    ScratchDir scratch;
    EnvVar tmpdir("TMPDIR", scratch.path().c_str());
    EXPECT_EQ((**AppState::create()->status->lock()).certificate_status, "missing");
    ASSERT_TRUE(load_or_create_ca(scratch.ca_dir()));
    ASSERT_TRUE(write_certificate_status(scratch.ca_dir(), "trusted", serial_on_disk(scratch.ca_dir())));
    EXPECT_EQ((**AppState::create()->status->lock()).certificate_status, "trusted");
}

// The commands against the fake `security` first on PATH.
class TrustCommands : public ::testing::Test {
protected:
    TrustCommands()
        : path_("PATH", (std::string(DROVANE_FAKES_DIR) + ":" + std::getenv("PATH")).c_str()),
          home_("HOME", (scratch_.path() / "home").c_str()),
          state_("DROVANE_FAKE_SECURITY_STATE", (scratch_.path() / "security.state").c_str()),
          log_("DROVANE_FAKE_SECURITY_LOG", (scratch_.path() / "security.log").c_str()),
          fail_("DROVANE_FAKE_SECURITY_FAIL", nullptr) {}

    AppStatus install() { return run_task(install_ca(status_, ca_dir())).value(); }
    fs::path ca_dir() const { return scratch_.ca_dir(); }
    std::string cert_path() const { return (scratch_.ca_dir() / "ca_cert.pem").string(); }
    std::string security_log() const { return testing::read_file(scratch_.path() / "security.log"); }

    ScratchDir scratch_;
    EnvVar path_, home_, state_, log_, fail_;
    std::shared_ptr<Guarded<AppStatus>> status_ = std::make_shared<Guarded<AppStatus>>();
};

TEST_F(TrustCommands, InstallTrustsTheCertificateAndRecordsItsSerial) {
    const AppStatus installed = install();
    EXPECT_EQ(installed.certificate_status, "trusted");
    EXPECT_EQ(installed.last_error, std::nullopt);
    EXPECT_EQ(security_log(), "add-trusted-cert\t-r\ttrustRoot\t-k\t" + (scratch_.path() / "home").string() +
                                  "/Library/Keychains/login.keychain-db\t" + cert_path() + "\n");
    EXPECT_EQ(testing::read_file(ca_dir() / "ca_status.json"), status_json("trusted", serial_on_disk(ca_dir())));
    EXPECT_EQ(initial_certificate_status(ca_dir()), "trusted");

    // Generating again only loads the existing pair: the answer says untrusted, a restart says trusted.
    const auto cert_before = testing::read_file(cert_path());
    auto generated = generate_ca(*status_, ca_dir());
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->certificate_status, "untrusted");
    EXPECT_EQ(generated->last_error, std::nullopt);
    EXPECT_EQ(testing::read_file(cert_path()), cert_before);
    EXPECT_EQ(initial_certificate_status(ca_dir()), "trusted");
}

TEST_F(TrustCommands, AFailedTrustAsksForAManualInstall) {
    struct Case {
        const char* name;
        const char* variable;
        const char* value;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {"security_fails", "DROVANE_FAKE_SECURITY_FAIL", "*", "Failed to install CA certificate"},
        {"home_unset", "HOME", nullptr, "Failed to resolve login keychain: environment variable not found"},
        {"security_not_on_path", "PATH", scratch_.path().c_str(), "Failed to execute security: "},
    };
    for (const Case& c : cases) {
        EnvVar changed(c.variable, c.value);
        const AppStatus answered = install();
        EXPECT_EQ(answered.certificate_status, "untrusted") << c.name;
        ASSERT_TRUE(answered.last_error) << c.name;
        EXPECT_TRUE(answered.last_error->starts_with(c.error_start)) << c.name << ": " << *answered.last_error;
        EXPECT_TRUE(answered.last_error->ends_with("; Manual install required at: " + cert_path())) << c.name;
        EXPECT_FALSE(fs::exists(ca_dir() / "ca_status.json")) << c.name;
    }
    EXPECT_EQ(install().last_error, std::nullopt) << "each failure changed nothing lasting";
}

TEST_F(TrustCommands, ATrustThatCannotBePersistedStillReportsTrusted) {
    ASSERT_TRUE(load_or_create_ca(ca_dir()));
    fs::create_directory(ca_dir() / "ca_status.json");  // the rename over it fails, even for root
    const AppStatus answered = install();
    EXPECT_EQ(answered.certificate_status, "trusted");
    ASSERT_TRUE(answered.last_error);
    EXPECT_TRUE(answered.last_error->starts_with("CA trusted but failed to persist status: ")) << *answered.last_error;
    EXPECT_EQ(initial_certificate_status(ca_dir()), "untrusted");
}

TEST_F(TrustCommands, AnUnusableCaDirectoryFailsGenerateAndInstallWithoutRunningSecurity) {
    fs::create_directory(ca_dir());
    fs::permissions(ca_dir(), fs::perms::all);
    const std::string expected = "Failed to generate CA: " + ca_dir().string() + " is writable by other users";

    auto generated = generate_ca(*status_, ca_dir());
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->certificate_status, "untrusted");
    EXPECT_EQ(generated->last_error, expected);

    const AppStatus installed = install();
    EXPECT_EQ(installed.certificate_status, "untrusted");
    EXPECT_EQ(installed.last_error, expected);
    EXPECT_FALSE(fs::exists(scratch_.path() / "security.log"));
}

TEST_F(TrustCommands, GenerateCreatesTheMissingPair) {
    auto generated = generate_ca(*status_, ca_dir());
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->certificate_status, "untrusted");
    EXPECT_EQ(generated->last_error, std::nullopt);
    EXPECT_TRUE(fs::exists(ca_dir() / "ca_cert.pem") && fs::exists(ca_dir() / "ca_key.pem"));
}

TEST_F(TrustCommands, ResetDeletesWhatIsThereAndStopsAtTheFirstFailure) {
    ASSERT_TRUE(load_or_create_ca(ca_dir()));
    fs::remove(cert_path());
    auto reset = reset_ca(*status_, ca_dir());
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->certificate_status, "missing");
    EXPECT_EQ(reset->last_error, std::nullopt);
    EXPECT_FALSE(fs::exists(ca_dir() / "ca_key.pem"));
    EXPECT_TRUE(fs::exists(ca_dir())) << "the directory itself stays";

    ASSERT_TRUE(load_or_create_ca(ca_dir()));
    fs::remove(cert_path());
    fs::create_directory(cert_path());  // cannot be unlinked
    reset = reset_ca(*status_, ca_dir());
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->certificate_status, "missing");
    EXPECT_EQ(reset->last_error, "Failed to remove CA files: Failed to remove " + cert_path() + ": Is a directory");
    EXPECT_TRUE(fs::exists(ca_dir() / "ca_key.pem")) << "later files are not attempted";
}

TEST_F(TrustCommands, APoisonedStatusLockIsTheOnlyErrorResult) {
    try {
        auto held = status_->lock();
        throw std::runtime_error("a command failed");
    } catch (const std::runtime_error&) {
    }
    const auto poisoned = fail("poisoned lock: another task failed inside");
    EXPECT_EQ(generate_ca(*status_, ca_dir()), poisoned);
    EXPECT_EQ(reset_ca(*status_, ca_dir()), poisoned);
    EXPECT_EQ(run_task(install_ca(status_, ca_dir())), poisoned);
}

}  // namespace
}  // namespace drovane::cert
