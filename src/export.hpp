#pragma once

#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "util/result.hpp"

namespace drovane {
struct AppState;
}

namespace drovane::capture {
class SessionStore;
}

// `export` is a keyword, hence the module's namespace name.
namespace drovane::exporting {

// Argument of export_sessions; all three keys required.
struct ExportOptions {
    std::vector<std::string> ids;
    std::string format;
    std::string path;

    static Result<ExportOptions> from_json(const boost::json::value& value);
};

// The export document for these ids (in order, unknown ids skipped, repeats
// kept): two-space JSON with the keys `format` and `sessions`.
// Error: "unsupported export format" unless format is "json" or "har".
Result<std::string> render_export(const capture::SessionStore& store, const std::vector<std::string>& ids,
                                  const std::string& format);

// The same document taken from the state's store, without writing a file.
Result<std::string> export_document(AppState& state, const std::vector<std::string>& ids,
                                    const std::string& format);

// Writes the document to options.path (whole file replaced at once) and
// returns that path.
Result<std::string> export_sessions(AppState& state, const ExportOptions& options);

}  // namespace drovane::exporting
