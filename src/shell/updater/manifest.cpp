/*
 * Turns update manifest JSON into a Release for one platform. read_manifest parses strictly and
 * reads version, notes and pub_date via read_description, then compares the version with the
 * running one. Only for a newer release does it read the platform's url and signature via
 * read_download. Every failure is worded with the "invalid update manifest" prefix except a
 * missing platform entry.
 */
#include "shell/updater/manifest.hpp"

#include "util/json.hpp"

namespace drovane::updater {

namespace {

namespace json = util::json;

// Everything but the download: version, notes and date.
Status read_description(const json::object& manifest, Release& release) {
    // version is required; notes and pub_date are read as optional fields, but a failed read of
    // either aborts.
    auto version = util::read_string_field(manifest, "version");
    if (!version) return fail(version.error());
    auto notes = util::read_optional_string_field(manifest, "notes");
    if (!notes) return fail(notes.error());
    auto pub_date = util::read_optional_string_field(manifest, "pub_date");
    if (!pub_date) return fail(pub_date.error());
    release.version = std::move(*version);
    release.notes = std::move(*notes);
    release.pub_date = std::move(*pub_date);
    return {};
}

Status read_download(const json::value& entry, std::string_view platform, Release& release) {
    // The platform name serves as the label in the error when the entry is not an object.
    auto object = util::expect_object(entry, platform);
    if (!object) return fail(object.error());
    auto url = util::read_string_field(**object, "url");
    if (!url) return fail(url.error());
    auto signature = util::read_string_field(**object, "signature");
    if (!signature) return fail(signature.error());
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return {};
}

}  // namespace

Result<std::optional<Release>> read_manifest(std::string_view text, std::string_view platform,
                                             const Version& current) {
    const auto invalid = [](const std::string& reason) { return fail("invalid update manifest: " + reason); };
    auto document = util::parse_json_strict(text);
    if (!document) return invalid(document.error());
    auto manifest = util::expect_object(*document, "update manifest");
    if (!manifest) return invalid(manifest.error());

    Release release;
    if (auto read = read_description(**manifest, release); !read) return invalid(read.error());
    auto version = parse_version(release.version);
    if (!version) return invalid(version.error());
    // An equal version counts as not newer, so a manifest for the running version yields nullopt
    // without even needing a platforms field.
    if (*version <= current) return std::nullopt;

    auto platforms_field = util::require_field(**manifest, "platforms");
    if (!platforms_field) return invalid(platforms_field.error());
    auto platforms = util::expect_object(**platforms_field, "platforms");
    if (!platforms) return invalid(platforms.error());
    const auto* entry = (*platforms)->if_contains(platform);
    // This case keeps its own wording, separate from the "invalid" prefix.
    if (entry == nullptr) return fail("update manifest has no download for " + std::string(platform));
    if (auto read = read_download(*entry, platform, release); !read) return invalid(read.error());
    return release;
}

}  // namespace drovane::updater
