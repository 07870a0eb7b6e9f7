#pragma once

#include <cstddef>

#include <boost/asio/ssl/context.hpp>

#include "util/result.hpp"

namespace drovane::cert {

// The environment variable naming a PEM file of further upstream anchors.
inline constexpr const char* extra_ca_file_variable = "DROVANE_EXTRA_CA_FILE";

// Gives `context` a verify store holding the built-in public roots (compiled
// in, parsed once per process) and, when DROVANE_EXTRA_CA_FILE is set, every
// certificate of that PEM file (read on each call). The store is shared by all
// contexts, so never add to it. The OS store is never read.
// Error: "failed to read DROVANE_EXTRA_CA_FILE PATH: CAUSE".
Status add_upstream_trust(boost::asio::ssl::context& context);

// How many built-in roots there are.
std::size_t builtin_root_count();

}  // namespace drovane::cert
