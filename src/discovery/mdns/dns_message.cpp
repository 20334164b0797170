#include "discovery/mdns/dns_message.hpp"

#include "util/text.hpp"

namespace tolven::discovery::dns {

namespace {

constexpr std::uint16_t kCacheFlushBit = 0x8000;
constexpr std::uint8_t kPointerBits = 0xC0;
// The fixed part of a record after its name: type, class, TTL, data length.
constexpr std::size_t kRecordFixedSize = 10;
constexpr std::size_t kQuestionFixedSize = 4;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> packet) : packet_(packet) {}

    bool has(std::size_t n) const { return offset_ <= packet_.size() && packet_.size() - offset_ >= n; }
    std::uint8_t u8() { return packet_[offset_++]; }
    std::uint16_t u16() {
        const auto v = static_cast<std::uint16_t>((packet_[offset_] << 8) | packet_[offset_ + 1]);
        offset_ += 2;
        return v;
    }
    std::uint32_t u32() {
        const std::uint32_t hi = u16();
        return (hi << 16) | u16();
    }
    std::size_t& offset() { return offset_; }
    std::span<const std::uint8_t> packet() const { return packet_; }

private:
    std::span<const std::uint8_t> packet_;
    std::size_t offset_ = 0;
};

Result<TxtData> read_txt(std::span<const std::uint8_t> data) {
    TxtData txt;
    std::size_t pos = 0;
    while (pos < data.size()) {
        const std::size_t len = data[pos++];
        if (data.size() - pos < len) return fail("TXT string runs past its record");
        txt.strings.emplace_back(reinterpret_cast<const char*>(data.data() + pos), len);
        pos += len;
    }
    return txt;
}

// Reads a name inside the data of a record: its inline part must end within the data.
Result<Name> read_data_name(Reader& r, std::size_t data_end) {
    auto name = read_name(r.packet(), r.offset());
    if (!name) return name;
    if (r.offset() > data_end) return fail("name runs past its record");
    return name;
}

Result<ResourceRecord> read_record(Reader& r) {
    ResourceRecord rec;
    auto name = read_name(r.packet(), r.offset());
    if (!name) return fail(std::move(name).error());
    rec.name = std::move(name).value();
    if (!r.has(kRecordFixedSize)) return fail("truncated record");
    rec.type = r.u16();
    const std::uint16_t klass = r.u16();
    rec.rrclass = klass & static_cast<std::uint16_t>(~kCacheFlushBit);
    rec.cache_flush = (klass & kCacheFlushBit) != 0;
    rec.ttl = r.u32();
    const std::size_t length = r.u16();
    if (!r.has(length)) return fail("record data runs past the packet");
    const std::size_t start = r.offset();
    const std::size_t end = start + length;
    const auto data = r.packet().subspan(start, length);

    switch (rec.type) {
    case kTypeA:
        if (length != 4) return fail("A record of the wrong length");
        rec.data = AData{(std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                         (std::uint32_t{data[2]} << 8) | std::uint32_t{data[3]}};
        break;
    case kTypePtr: {
        auto target = read_data_name(r, end);
        if (!target) return fail(std::move(target).error());
        rec.data = PtrData{std::move(target).value()};
        break;
    }
    case kTypeSrv: {
        if (length < 6) return fail("truncated SRV record");
        SrvData srv;
        srv.priority = r.u16();
        srv.weight = r.u16();
        srv.port = r.u16();
        auto target = read_data_name(r, end);
        if (!target) return fail(std::move(target).error());
        srv.target = std::move(target).value();
        rec.data = std::move(srv);
        break;
    }
    case kTypeTxt: {
        auto txt = read_txt(data);
        if (!txt) return fail(std::move(txt).error());
        rec.data = std::move(txt).value();
        break;
    }
    default:
        break;
    }
    r.offset() = end;
    return rec;
}

Status read_section(Reader& r, std::size_t count, std::vector<ResourceRecord>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        auto rec = read_record(r);
        if (!rec) return fail(std::move(rec).error());
        out.push_back(std::move(rec).value());
    }
    return {};
}

Status append_name(std::vector<std::uint8_t>& out, const Name& name) {
    std::size_t wire = 1;
    for (const auto& label : name.labels) {
        if (label.empty() || label.size() > kMaxLabelLength) return fail("label of a bad length");
        wire += 1 + label.size();
        if (wire > kMaxNameLength) return fail("name too long");
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
    return {};
}

void append_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace

std::string name_text(const Name& name) {
    if (name.labels.empty()) return ".";
    std::string out;
    for (const auto& label : name.labels) {
        out += label;
        out += '.';
    }
    return out;
}

std::string name_key(const Name& name) {
    std::string out;
    for (const auto& label : name.labels) {
        for (char c : text::to_ascii_lower(label)) {
            if (c == '.' || c == '\\') out += '\\';
            out += c;
        }
        out += '.';
    }
    return out;
}

Result<Name> name_from_text(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    Name name;
    if (text.empty()) return name;
    std::size_t wire = 1;
    for (auto label : text::split(text, '.')) {
        if (label.empty() || label.size() > kMaxLabelLength) return fail("label of a bad length");
        wire += 1 + label.size();
        if (wire > kMaxNameLength) return fail("name too long");
        name.labels.emplace_back(label);
    }
    return name;
}

Result<Name> read_name(std::span<const std::uint8_t> packet, std::size_t& offset) {
    Name name;
    std::size_t pos = offset;
    // Every pointer must point before the previous one's target (or, for the first, before itself):
    // each jump lands strictly lower, so no chain of pointers can come back.
    std::size_t limit = pos;
    std::size_t jumps = 0;
    std::size_t wire = 1;
    bool jumped = false;
    for (;;) {
        if (pos >= packet.size()) return fail("name runs past the packet");
        const std::uint8_t len = packet[pos];
        if (len == 0) {
            if (!jumped) offset = pos + 1;
            return name;
        }
        if ((len & kPointerBits) == kPointerBits) {
            if (pos + 1 >= packet.size()) return fail("truncated compression pointer");
            const std::size_t target = (std::size_t{len & 0x3Fu} << 8) | packet[pos + 1];
            if (target >= limit || target >= pos) return fail("compression pointer does not point back");
            if (++jumps > kMaxPointerJumps) return fail("too many compression pointers");
            if (!jumped) offset = pos + 2;
            jumped = true;
            limit = target;
            pos = target;
            continue;
        }
        if ((len & kPointerBits) != 0) return fail("unknown label type");
        if (packet.size() - pos - 1 < len) return fail("label runs past the packet");
        wire += 1 + std::size_t{len};
        if (wire > kMaxNameLength) return fail("name too long");
        name.labels.emplace_back(reinterpret_cast<const char*>(packet.data() + pos + 1), len);
        pos += 1 + std::size_t{len};
    }
}

Result<std::vector<std::uint8_t>> encode_query(std::span<const Question> questions) {
    if (questions.size() > 0xFFFF) return fail("too many questions");
    std::vector<std::uint8_t> out;
    append_u16(out, 0);  // id: multicast queries carry 0
    append_u16(out, 0);  // flags: a standard query
    append_u16(out, static_cast<std::uint16_t>(questions.size()));
    append_u16(out, 0);
    append_u16(out, 0);
    append_u16(out, 0);
    for (const auto& q : questions) {
        if (auto ok = append_name(out, q.name); !ok) return fail(ok.error());
        append_u16(out, q.type);
        append_u16(out, kClassIn);
    }
    return out;
}

Result<Message> parse_message(std::span<const std::uint8_t> packet) {
    Reader r(packet);
    if (!r.has(kHeaderSize)) return fail("truncated header");
    Message msg;
    msg.id = r.u16();
    const std::uint16_t flags = r.u16();
    msg.is_response = (flags & 0x8000) != 0;
    msg.opcode = static_cast<std::uint8_t>((flags >> 11) & 0x0F);
    msg.truncated = (flags & 0x0200) != 0;
    msg.rcode = static_cast<std::uint8_t>(flags & 0x000F);
    const std::size_t questions = r.u16();
    const std::size_t answers = r.u16();
    const std::size_t authorities = r.u16();
    const std::size_t additionals = r.u16();

    for (std::size_t i = 0; i < questions; ++i) {
        auto name = read_name(packet, r.offset());
        if (!name) return fail(std::move(name).error());
        if (!r.has(kQuestionFixedSize)) return fail("truncated question");
        r.offset() += kQuestionFixedSize;
    }
    if (auto ok = read_section(r, answers, msg.answers); !ok) return fail(ok.error());
    if (auto ok = read_section(r, authorities, msg.authorities); !ok) return fail(ok.error());
    if (auto ok = read_section(r, additionals, msg.additionals); !ok) return fail(ok.error());
    return msg;
}

}  // namespace tolven::discovery::dns
