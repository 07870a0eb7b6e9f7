#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace drovane::proxy {

// One PEM block: its label ("CERTIFICATE", "PRIVATE KEY", ...) and DER bytes.
struct PemItem {
    std::string label;
    std::string der;
};

// Every PEM block of `pem`, in order. Error: the PEM reader's text.
Result<std::vector<PemItem>> read_pem_items(std::string_view pem);

}  // namespace drovane::proxy
