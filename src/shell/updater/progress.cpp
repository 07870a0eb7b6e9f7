/*
 * Maps a DownloadEvent to the page's JSON payload according to its kind.
 */
#include "shell/updater/progress.hpp"

#include <boost/json.hpp>

namespace drovane::updater {

boost::json::value progress_json(const DownloadEvent& event) {
    switch (event.kind) {
    case DownloadEvent::Kind::started: {
        // An unknown length stays JSON null rather than zero.
        boost::json::value length = nullptr;
        if (event.content_length) length = *event.content_length;
        return boost::json::object{{"event", "Started"}, {"contentLength", length}};
    }
    case DownloadEvent::Kind::progress:
        return boost::json::object{{"event", "Progress"}, {"chunkLength", event.chunk_length}};
    case DownloadEvent::Kind::finished:
        return boost::json::object{{"event", "Finished"}};
    }
    // Reached only for a kind value outside the enum's three named values.
    return nullptr;
}

}  // namespace drovane::updater
