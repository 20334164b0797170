#pragma once
// How a request frames its body, checked on the raw bytes before the parser sees them: a body whose
// length cannot be determined is refused, Transfer-Encoding wins over Content-Length, and the bytes a
// chunked body keeps waiting (a chunk-size line, the trailers) stay within bounds.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolven::http {

// The longest chunk-size line (size and extensions, without its CRLF).
inline constexpr std::size_t kChunkLineLimit = 4 * 1024;

struct HeadFraming {
    bool refused = false;         // the body's length cannot be determined: 400, and the connection closes
    bool chunked = false;         // Transfer-Encoding frames the body
    bool length_dropped = false;  // Transfer-Encoding beside Content-Length: the latter is gone from `head`
    std::string head;             // the head without its Content-Length lines, when they were dropped
};

// Checks a whole request head (request line to the empty line). Transfer-Encoding in any of its field
// lines must end in exactly one "chunked", and must not come with HTTP/1.0.
HeadFraming check_head_framing(std::string_view head);

// Whether the bytes in front of a chunked body's parser, while it waits for the next chunk-size line
// (after the CRLF that ends the previous chunk's data), stay within bounds: a line of at most
// kChunkLineLimit, and after the last chunk's line a trailer section of at most trailer_limit bytes.
bool chunk_wait_within_bounds(std::string_view pending, std::size_t trailer_limit);

}  // namespace tolven::http
