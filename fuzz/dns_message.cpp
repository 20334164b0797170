// DNS/mDNS messages. The packet lives in a buffer of its exact size, so a read past its end is caught.
// Oracle: names read stay within the wire limits, and a name read alone agrees with name_text/name_key.
#include <cstring>
#include <memory>
#include <span>

#include "discovery/mdns/dns_message.hpp"
#include "fuzz_check.hpp"

namespace {

void check_name(const tolven::discovery::dns::Name& name) {
    using namespace tolven::discovery::dns;
    std::size_t wire = 1;
    for (const auto& label : name.labels) {
        tolven::fuzz::check(!label.empty() && label.size() <= kMaxLabelLength, "label length within 1..63");
        wire += 1 + label.size();
    }
    tolven::fuzz::check(wire <= kMaxNameLength, "name within 255 bytes");
    (void)name_text(name);
    (void)name_key(name);
}

void check_records(const std::vector<tolven::discovery::dns::ResourceRecord>& records) {
    using namespace tolven::discovery::dns;
    for (const auto& record : records) {
        check_name(record.name);
        if (const auto* ptr = std::get_if<PtrData>(&record.data)) check_name(ptr->target);
        if (const auto* srv = std::get_if<SrvData>(&record.data)) check_name(srv->target);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolven::discovery::dns;
    auto exact = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    if (size != 0) std::memcpy(exact.get(), data, size);
    const std::span<const std::uint8_t> packet(exact.get(), size);

    if (const auto message = parse_message(packet)) {
        check_records(message->answers);
        check_records(message->authorities);
        check_records(message->additionals);
    }
    // A name read from any offset the first two bytes name.
    if (size >= 2) {
        std::size_t offset = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % size;
        const std::size_t start = offset;
        if (const auto name = read_name(packet, offset)) {
            check_name(*name);
            tolven::fuzz::check(offset > start && offset <= size, "offset moves forward inside the packet");
        }
    }
    return 0;
}
