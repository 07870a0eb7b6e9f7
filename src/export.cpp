/*
 * Builds the export document from stored sessions and writes it to disk. ExportOptions::from_json
 * checks the page's argument. export_sessions locks the session store, renders with render_export,
 * and replaces the target file while still holding the lock. export_document renders the same
 * document under the lock but returns it instead of writing it.
 */
#include "export.hpp"

#include <boost/json.hpp>

#include "app_state.hpp"
#include "capture/store.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace drovane::exporting {

namespace json = boost::json;

// Keys are read in the order ids, format, path, and the first missing or ill-typed one ends the
// read with its error.
Result<ExportOptions> ExportOptions::from_json(const json::value& value) {
    auto object = util::expect_object(value, "struct ExportOptions");
    if (!object) return fail(object.error());
    const auto& o = **object;
    auto ids_field = util::require_field(o, "ids");
    if (!ids_field) return fail(ids_field.error());
    auto ids = util::read_string_array(**ids_field);
    if (!ids) return fail(ids.error());
    auto format = util::read_string_field(o, "format");
    if (!format) return fail(format.error());
    auto path = util::read_string_field(o, "path");
    if (!path) return fail(path.error());
    return ExportOptions{std::move(*ids), std::move(*format), std::move(*path)};
}

Result<std::string> render_export(const capture::SessionStore& store, const std::vector<std::string>& ids,
                                  const std::string& format) {
    // The format is checked before any lookup, so "xml" fails even with an empty id list. Both
    // accepted formats give the same shape and differ only in the format value.
    if (format != "json" && format != "har") return fail("unsupported export format");
    json::array sessions;
    for (const auto& id : ids) {
        if (auto detail = store.get(id)) sessions.push_back(detail->to_json());
    }
    return util::pretty_json(json::object{{"format", format}, {"sessions", std::move(sessions)}});
}

Result<std::string> export_document(AppState& state, const std::vector<std::string>& ids,
                                    const std::string& format) {
    auto sessions = state.sessions->lock();
    if (!sessions) return fail(sessions.error());
    return render_export(**sessions, ids, format);
}

// The store stays locked through the write, so the file shows the sessions
// exactly as they were when the export began.
Result<std::string> export_sessions(AppState& state, const ExportOptions& options) {
    auto sessions = state.sessions->lock();
    if (!sessions) return fail(sessions.error());
    auto document = render_export(**sessions, options.ids, options.format);
    if (!document) return fail(document.error());
    auto written = util::write_file_atomic(options.path, *document);
    // For example, "failed to write export file /tmp/a.json: " followed by the writer's error
    // text.
    if (!written) return fail("failed to write export file " + options.path + ": " + written.error());
    return options.path;
}

}  // namespace drovane::exporting
