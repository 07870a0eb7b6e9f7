/*
 * Tests the recovery marker, a file in a directory that stores a SystemProxySnapshot as JSON and
 * reads it back. Each test gets a fresh directory from mkdtemp, and the marker directory below it
 * starts out missing. write_recovery_marker needs create_recovery_dir to have run first.
 * read_recovery_marker reports a missing marker as a success with no value, and
 * clear_recovery_marker removes only the marker file. The tests fix the file's JSON layout and
 * file modes, the refusal of directories others can write or that are symlinks, and the exact
 * error text for each kind of unreadable marker.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "system_proxy/recovery.hpp"

namespace drovane::system_proxy {
namespace {

namespace fs = std::filesystem;

// True only for a successful read that found no marker, which tells "no file" apart from both a
// loaded snapshot and an error.
bool no_marker(const Result<std::optional<SystemProxySnapshot>>& read) { return read && !read->has_value(); }

class RecoveryMarker : public testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so the changed pattern is the path of the new
    // directory. dir_ sits one level below it and is not created here, so tests can start from a
    // missing directory.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "drovane-recovery-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        dir_ = base_ / "drovane-capture-recovery";
    }
    // Removes the whole temporary tree, including any nested directories or symlinks a test
    // created.
    void TearDown() override { fs::remove_all(base_); }

    fs::path marker() const { return dir_ / ".drovane-proxy-recovery"; }

    // Writes the bytes directly to the marker path, bypassing write_recovery_marker, so tests can
    // plant malformed or hand-written content.
    void plant_marker(const std::string& text) const {
        std::ofstream(marker(), std::ios::binary) << text;
    }

    std::string marker_text() const {
        std::ifstream in(marker(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The two services have both set and null ports and servers, and the second has an empty
    // server with port 0. The round trip therefore checks that null, empty and zero stay distinct.
    static SystemProxySnapshot two_services() {
        return SystemProxySnapshot{
            .http_enabled = true,
            .http_server = "127.0.0.1:8899",
            .https_enabled = false,
            .https_server = std::nullopt,
            .windows_raw_proxy_enable = std::nullopt,
            .windows_raw_proxy_server = std::nullopt,
            .macos_services = {
                {"Wi-Fi", true, "127.0.0.1", 8899, false, std::nullopt, std::nullopt},
                {"USB 10/100 LAN", true, "proxy.local", std::nullopt, true, "", 0},
            },
        };
    }

    fs::path base_;
    fs::path dir_;
};

TEST_F(RecoveryMarker, RoundTripKeepsNullsAndWritesThePrettyForm) {
    ASSERT_TRUE(create_recovery_dir(dir_));
    ASSERT_TRUE(write_recovery_marker(dir_, two_services()));

    auto read = read_recovery_marker(dir_);
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, two_services());

    const std::string text = marker_text();
    // The marker uses a two-space indented layout with no trailing newline and keys in field
    // order, and null values are written out, as in "http_port": null.
    EXPECT_TRUE(text.starts_with("{\n  \"http_enabled\": true,\n  \"http_server\": \"127.0.0.1:8899\",\n"));
    EXPECT_NE(text.find("\n      \"http_port\": null,\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n    }\n  ]\n}"));
    struct stat info {};
    ASSERT_EQ(::stat(marker().c_str(), &info), 0);
    // The marker file is created with mode 0600, so only its owner can read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RecoveryMarker, NoServicesIsExactlyThisText) {
    ASSERT_TRUE(create_recovery_dir(dir_));
    ASSERT_TRUE(write_recovery_marker(dir_, SystemProxySnapshot{}));
    EXPECT_EQ(marker_text(),
              "{\n"
              "  \"http_enabled\": false,\n"
              "  \"http_server\": null,\n"
              "  \"https_enabled\": false,\n"
              "  \"https_server\": null,\n"
              "  \"windows_raw_proxy_enable\": null,\n"
              "  \"windows_raw_proxy_server\": null,\n"
              "  \"macos_services\": []\n"
              "}");
    auto read = read_recovery_marker(dir_);
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ(**read, SystemProxySnapshot{});
}

// Clearing a second time also succeeds, so an absent marker is not an error, and clearing keeps
// the directory itself.
TEST_F(RecoveryMarker, OverwritesAndClears) {
    ASSERT_TRUE(create_recovery_dir(dir_));
    ASSERT_TRUE(write_recovery_marker(dir_, two_services()));
    ASSERT_TRUE(write_recovery_marker(dir_, SystemProxySnapshot{}));
    EXPECT_EQ(**read_recovery_marker(dir_), SystemProxySnapshot{});
    // Only the marker is left: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    ASSERT_TRUE(clear_recovery_marker(dir_));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(fs::is_directory(dir_));
    EXPECT_TRUE(no_marker(read_recovery_marker(dir_)));
    EXPECT_TRUE(clear_recovery_marker(dir_));
}

// With no directory, reading reports no marker, and clearing succeeds without creating the
// directory. Writing fails with the system error text appended.
TEST_F(RecoveryMarker, MissingDirectory) {
    EXPECT_TRUE(no_marker(read_recovery_marker(dir_)));
    EXPECT_TRUE(clear_recovery_marker(dir_));
    EXPECT_FALSE(fs::exists(dir_));
    auto written = write_recovery_marker(dir_, SystemProxySnapshot{});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Failed to write recovery marker: No such file or directory");
}

// Missing parent directories are created, and the final one gets mode 0700. Calling again on the
// existing private directory succeeds.
TEST_F(RecoveryMarker, CreatesAPrivateDirectoryWithParents) {
    const fs::path nested = base_ / "a" / "b" / "drovane-capture-recovery";
    ASSERT_TRUE(create_recovery_dir(nested));
    struct stat info {};
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(create_recovery_dir(nested));
}

// Under a shared /tmp another user could plant a marker that points this
// user's proxy at their server: such a directory is refused and never read.
TEST_F(RecoveryMarker, RefusesADirectoryOthersCanWrite) {
    ASSERT_TRUE(create_recovery_dir(dir_));
    ASSERT_TRUE(write_recovery_marker(dir_, two_services()));
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);

    // create_recovery_dir rechecks an existing directory's mode, so after widening it to 0777 the
    // call fails with this error naming the path. Reading still reports no marker, even though a
    // valid one is on disk.
    auto created = create_recovery_dir(dir_);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "Failed to create recovery directory: " + dir_.string() + " is writable by other users");
    EXPECT_TRUE(no_marker(read_recovery_marker(dir_)));
}

TEST_F(RecoveryMarker, RefusesALinkedDirectory) {
    const fs::path real = base_ / "elsewhere";
    ASSERT_TRUE(create_recovery_dir(real));
    ASSERT_TRUE(write_recovery_marker(real, two_services()));
    // dir_ becomes a symlink to a directory that holds a valid marker. Creating through the link
    // fails, and reading through it reports no marker rather than an error.
    fs::create_directory_symlink(real, dir_);

    EXPECT_FALSE(create_recovery_dir(dir_));
    EXPECT_TRUE(no_marker(read_recovery_marker(dir_)));
}

struct UnreadableCase {
    const char* name;
    const char* text;
    const char* error;
};

class UnreadableMarker : public RecoveryMarker, public testing::WithParamInterface<UnreadableCase> {};

// A marker that cannot be read is reported as an error and is left on disk.
TEST_P(UnreadableMarker, FailsAndStaysInPlace) {
    ASSERT_TRUE(create_recovery_dir(dir_));
    plant_marker(GetParam().text);
    auto read = read_recovery_marker(dir_);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), GetParam().error);
    EXPECT_TRUE(fs::exists(marker()));
}

// macos_services is required and must be an array, and service_name is required in each service.
// Ports must be JSON integers that fit in u16. windows_raw_proxy_enable must fit in u32, and
// 4294967296 is one past its maximum. A repeated key gets the same "duplicate field" wording as
// parse_json_strict. Invalid UTF-8 is reported as a read failure, not a deserialize failure.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnreadableMarker,
    testing::Values(
        UnreadableCase{"NoServicesKey", R"({"http_enabled": false, "https_enabled": false})",
                       "Failed to deserialize recovery snapshot: missing field `macos_services`"},
        UnreadableCase{"ServicesNull", R"({"http_enabled": false, "https_enabled": false, "macos_services": null})",
                       "Failed to deserialize recovery snapshot: invalid type: null, expected a sequence"},
        UnreadableCase{"ServiceWithoutName",
                       R"({"http_enabled": false, "https_enabled": false, "macos_services": [
                           {"http_enabled": false, "https_enabled": false}]})",
                       "Failed to deserialize recovery snapshot: missing field `service_name`"},
        UnreadableCase{"PortAsText",
                       R"({"http_enabled": false, "https_enabled": false, "macos_services": [
                           {"service_name": "Wi-Fi", "http_enabled": true, "http_port": "80", "https_enabled": false}]})",
                       "Failed to deserialize recovery snapshot: invalid type: string \"80\", expected u16"},
        UnreadableCase{"RawEnableTooWide",
                       R"({"http_enabled": false, "https_enabled": false, "windows_raw_proxy_enable": 4294967296,
                           "macos_services": []})",
                       "Failed to deserialize recovery snapshot: invalid value: integer `4294967296`, expected u32"},
        UnreadableCase{"DuplicateKey", R"({"http_enabled": false, "http_enabled": true})",
                       "Failed to deserialize recovery snapshot: duplicate field `http_enabled`"},
        UnreadableCase{"NotUtf8", "{\"http_enabled\": \"\xff\"}",
                       "Failed to read recovery marker: the file is not valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the prefix is fixed; the text after it describes the JSON syntax error.
TEST_F(RecoveryMarker, InvalidJsonNamesTheCause) {
    ASSERT_TRUE(create_recovery_dir(dir_));
    plant_marker("{\"http_enabled\": tru");
    auto read = read_recovery_marker(dir_);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("Failed to deserialize recovery snapshot: ")) << read.error();
}

// Unknown keys such as "version" and "note" are ignored at both levels, and missing optional
// fields read back as nullopt, including the top-level http_server.
TEST_F(RecoveryMarker, OptionalKeysMayBeMissingAndUnknownKeysAreIgnored) {
    ASSERT_TRUE(create_recovery_dir(dir_));
    plant_marker(R"({"version": 3, "http_enabled": true, "https_enabled": false, "macos_services": [
                     {"service_name": "Wi-Fi", "http_enabled": true, "http_server": "h", "https_enabled": false,
                      "note": [1, 2]}]})");
    auto read = read_recovery_marker(dir_);
    ASSERT_TRUE(read) << read.error();
    SystemProxySnapshot expected{.http_enabled = true,
                                 .http_server = std::nullopt,
                                 .https_enabled = false,
                                 .https_server = std::nullopt,
                                 .windows_raw_proxy_enable = std::nullopt,
                                 .windows_raw_proxy_server = std::nullopt,
                                 .macos_services = {{"Wi-Fi", true, "h", std::nullopt, false, std::nullopt, std::nullopt}}};
    EXPECT_EQ(**read, expected);
}

}  // namespace
}  // namespace drovane::system_proxy
