#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <boost/json/value.hpp>

namespace drovane::updater {

// One step of a download: "Started" (with the announced length, if any),
// "Progress" per received chunk, "Finished" once the body is complete.
struct DownloadEvent {
    enum class Kind { started, progress, finished };
    Kind kind = Kind::started;
    std::optional<std::uint64_t> content_length;  // started
    std::uint64_t chunk_length = 0;               // progress
};

// Called on the thread running the download, in order.
using ProgressHandler = std::function<void(const DownloadEvent&)>;

// The page's payload: {"event":"Started","contentLength":N|null},
// {"event":"Progress","chunkLength":N} or {"event":"Finished"}.
boost::json::value progress_json(const DownloadEvent& event);

}  // namespace drovane::updater
