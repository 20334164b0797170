#pragma once
// Builds DNS response packets byte by byte, for the parser's and the fake responder's sake.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tolven::discovery::testing {

class PacketBuilder {
public:
    std::vector<std::uint8_t> bytes;

    PacketBuilder& u8(std::uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    PacketBuilder& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
    PacketBuilder& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v)); }
    PacketBuilder& raw(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    // A response header: flags 0x8400 (response, authoritative).
    PacketBuilder& header(std::uint16_t qd, std::uint16_t an, std::uint16_t ns, std::uint16_t ar,
                          std::uint16_t flags = 0x8400) {
        return u16(0).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
    }
    // Labels, then a pointer when `pointer` is not negative, else the closing zero.
    PacketBuilder& name(std::initializer_list<std::string_view> labels, int pointer = -1) {
        for (auto label : labels) u8(static_cast<std::uint8_t>(label.size())).raw(label);
        if (pointer >= 0) return u16(static_cast<std::uint16_t>(0xC000 | pointer));
        return u8(0);
    }
    std::size_t size() const { return bytes.size(); }
    // Record header after the name; the data length is patched by end_data.
    PacketBuilder& record(std::uint16_t type, std::uint32_t ttl = 120, std::uint16_t klass = 0x8001) {
        u16(type).u16(klass).u32(ttl);
        length_at_ = bytes.size();
        return u16(0);
    }
    PacketBuilder& end_data() {
        const auto length = bytes.size() - length_at_ - 2;
        bytes[length_at_] = static_cast<std::uint8_t>(length >> 8);
        bytes[length_at_ + 1] = static_cast<std::uint8_t>(length);
        return *this;
    }
    PacketBuilder& txt(std::initializer_list<std::string_view> strings) {
        for (auto s : strings) u8(static_cast<std::uint8_t>(s.size())).raw(s);
        return *this;
    }

private:
    std::size_t length_at_ = 0;
};

struct FakeService {
    std::string instance;  // "Living Room"
    std::vector<std::string> type_labels;  // {"_roku", "_tcp", "local"}
    std::string host;      // "roku-1" (".local" added)
    std::uint16_t port = 0;
    std::vector<std::string> txt;
    std::vector<std::uint32_t> addresses;
    std::uint32_t ttl = 120;
};

// The response a DNS-SD responder sends to a PTR question: the PTR in the answers, SRV, TXT and A
// records in the additional section, names compressed against the PTR's owner name.
inline std::vector<std::uint8_t> service_response(const FakeService& s) {
    PacketBuilder p;
    p.header(0, 1, 0, static_cast<std::uint16_t>(2 + s.addresses.size()));
    const auto type_at = p.size();
    for (const auto& label : s.type_labels) p.u8(static_cast<std::uint8_t>(label.size())).raw(label);
    p.u8(0);
    p.record(12, s.ttl, 0x0001);
    const auto instance_at = p.size();
    p.u8(static_cast<std::uint8_t>(s.instance.size())).raw(s.instance).u16(static_cast<std::uint16_t>(0xC000 | type_at));
    p.end_data();
    // SRV
    p.u16(static_cast<std::uint16_t>(0xC000 | instance_at)).record(33, s.ttl);
    p.u16(0).u16(0).u16(s.port);
    const auto host_at = p.size();
    // "local" is the last label of the type: point at it.
    std::size_t local_at = type_at;
    for (std::size_t i = 0; i + 1 < s.type_labels.size(); ++i) local_at += 1 + s.type_labels[i].size();
    p.u8(static_cast<std::uint8_t>(s.host.size())).raw(s.host).u16(static_cast<std::uint16_t>(0xC000 | local_at));
    p.end_data();
    // TXT
    p.u16(static_cast<std::uint16_t>(0xC000 | instance_at)).record(16, s.ttl);
    for (const auto& t : s.txt) p.u8(static_cast<std::uint8_t>(t.size())).raw(t);
    if (s.txt.empty()) p.u8(0);
    p.end_data();
    for (auto a : s.addresses) {
        p.u16(static_cast<std::uint16_t>(0xC000 | host_at)).record(1, s.ttl).u32(a).end_data();
    }
    return p.bytes;
}

}  // namespace tolven::discovery::testing
