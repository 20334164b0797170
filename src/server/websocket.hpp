#pragma once
// GET /ws: the server-to-client event stream. One unmasked text frame per event; client frames are
// never read; the stream ends (without a close frame) when a write fails or it falls behind.

#include <optional>
#include <string>
#include <string_view>

namespace tolven::server {

// The accept value of a handshake key (SHA-1 of key + GUID, base64).
std::string websocket_accept_value(std::string_view key);

// The frame of one text payload: 0x81, the length in 1, 3 or 9 bytes, the payload.
std::string websocket_text_frame(std::string_view payload);

// The first usable "token" pair of a query (no percent-decoding), or none.
std::optional<std::string> token_from_query(std::string_view query);

}  // namespace tolven::server
