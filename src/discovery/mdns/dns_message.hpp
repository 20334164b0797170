#pragma once
// DNS messages as multicast DNS speaks them: the encoding of a query and the reading of a response.
// Everything read comes from the network, so every length, count and compression pointer is checked
// against the packet, names are followed without recursion and a message that breaks a rule is refused
// as a whole.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace tolven::discovery::dns {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeSrv = 33;
inline constexpr std::uint16_t kClassIn = 1;

inline constexpr std::size_t kHeaderSize = 12;
// A name's wire form (length bytes, labels and the closing zero) and one label.
inline constexpr std::size_t kMaxNameLength = 255;
inline constexpr std::size_t kMaxLabelLength = 63;
// Compression pointers followed within one name (each must also point before the previous one).
inline constexpr std::size_t kMaxPointerJumps = 64;

// A domain name as its labels, raw bytes, without the empty root label.
struct Name {
    std::vector<std::string> labels;

    bool operator==(const Name&) const = default;
};

// The labels joined by "." with a closing "." ("Den._roku._tcp.local."); "." for the root.
std::string name_text(const Name& name);
// A text usable as a map key for the name: ASCII lower-cased (DNS compares names that way), with "."
// and "\" inside labels escaped so that different names never share a key.
std::string name_key(const Name& name);
// "_roku._tcp.local." (the closing "." optional) as its labels; empty labels or over-long ones fail.
Result<Name> name_from_text(std::string_view text);

struct Question {
    Name name;
    std::uint16_t type = 0;
};

struct PtrData {
    Name target;
};
struct SrvData {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    Name target;
};
struct TxtData {
    std::vector<std::string> strings;  // each character-string, raw bytes
};
struct AData {
    std::uint32_t address = 0;  // host byte order, first octet most significant
};
struct OtherData {};

struct ResourceRecord {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t rrclass = 0;  // without the cache-flush bit
    bool cache_flush = false;
    std::uint32_t ttl = 0;
    std::variant<OtherData, PtrData, SrvData, TxtData, AData> data;
};

struct Message {
    std::uint16_t id = 0;
    bool is_response = false;
    std::uint8_t opcode = 0;
    std::uint8_t rcode = 0;
    bool truncated = false;
    std::vector<ResourceRecord> answers;
    std::vector<ResourceRecord> authorities;
    std::vector<ResourceRecord> additionals;
};

// A query (id 0, no flags) holding the questions in order, class IN, names uncompressed.
Result<std::vector<std::uint8_t>> encode_query(std::span<const Question> questions);

// Reads a whole message: header, questions (skipped), then the three record sections. PTR, SRV, TXT
// and A data are read; other types keep only their header.
Result<Message> parse_message(std::span<const std::uint8_t> packet);

// Reads the name at offset; on success offset points after the name's inline part.
Result<Name> read_name(std::span<const std::uint8_t> packet, std::size_t& offset);

}  // namespace tolven::discovery::dns
