#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tolven::platform {

Status fill_random_bytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // Large requests may come back short, and a signal may interrupt the wait for entropy.
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Random bytes unavailable: " + std::string(std::strerror(errno)));
        }
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace tolven::platform
