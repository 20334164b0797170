#pragma once
// The error value of guards and handlers: an HTTP status and the message that is the whole reply body.

#include <cstdint>
#include <string>

namespace tolven::server {

struct ApiError {
    std::uint16_t status;
    std::string message;

    bool operator==(const ApiError&) const = default;
};

}  // namespace tolven::server
