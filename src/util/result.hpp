#pragma once

#include <expected>
#include <string>

namespace drovane {

// Errors are values: the text is what the user (or the page) is shown.
template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace drovane
