#include <gtest/gtest.h>

#include "discovery/mdns/dns_message.hpp"
#include "mdns_test_packets.hpp"

namespace dns = tolven::discovery::dns;
using tolven::discovery::testing::FakeService;
using tolven::discovery::testing::PacketBuilder;
using tolven::discovery::testing::service_response;

namespace {

// Stores the labels as given, without parsing, so a test can build names that text could not
// express or that are invalid, such as one with an empty label or a dot inside a label.
dns::Name name_of(std::initializer_list<const char*> labels) {
    dns::Name n;
    for (auto l : labels) n.labels.emplace_back(l);
    return n;
}

}  // namespace

TEST(DnsMessage, ReadsACompressedServiceResponse) {
    FakeService s{"Living Room", {"_roku", "_tcp", "local"}, "roku-1", 8060, {"fn=Den", "model", "x=1=2"},
                  {0xC0A80107, 0xC0A80108}};
    auto parsed = dns::parse_message(service_response(s));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const auto& m = *parsed;
    EXPECT_TRUE(m.is_response);
    ASSERT_EQ(m.answers.size(), 1u);
    // One SRV, one TXT and an A record for each of the two addresses, read in that order below.
    ASSERT_EQ(m.additionals.size(), 4u);

    const auto& ptr = m.answers[0];
    EXPECT_EQ(dns::name_text(ptr.name), "_roku._tcp.local.");
    EXPECT_EQ(ptr.type, dns::kTypePtr);
    EXPECT_FALSE(ptr.cache_flush);
    EXPECT_EQ(std::get<dns::PtrData>(ptr.data).target, name_of({"Living Room", "_roku", "_tcp", "local"}));

    const auto& srv = m.additionals[0];
    // mDNS carries the flush flag in the top bit of the class field. The reader has to split it
    // off, or the class would not equal kClassIn on the next line.
    EXPECT_TRUE(srv.cache_flush);
    EXPECT_EQ(srv.rrclass, dns::kClassIn);
    EXPECT_EQ(srv.ttl, 120u);
    EXPECT_EQ(std::get<dns::SrvData>(srv.data).port, 8060);
    EXPECT_EQ(dns::name_text(std::get<dns::SrvData>(srv.data).target), "roku-1.local.");

    EXPECT_EQ(std::get<dns::TxtData>(m.additionals[1].data).strings,
              (std::vector<std::string>{"fn=Den", "model", "x=1=2"}));
    EXPECT_EQ(dns::name_text(m.additionals[2].name), "roku-1.local.");
    EXPECT_EQ(std::get<dns::AData>(m.additionals[2].data).address, 0xC0A80107u);
    EXPECT_EQ(std::get<dns::AData>(m.additionals[3].data).address, 0xC0A80108u);
}

TEST(DnsMessage, SkipsQuestionsAndKeepsUnknownTypesAsHeaders) {
    PacketBuilder p;
    // One question and one answer: the reader must step over the question's name, type and class
    // to find where the answer begins.
    p.header(1, 1, 0, 0).name({"x", "local"}).u16(12).u16(1);
    // Type 28 has no data form of its own here. The record is kept with its type, and its sixteen
    // bytes are skipped by the stated length.
    p.name({"h", "local"}).record(28).raw(std::string(16, '\1')).end_data();
    auto parsed = dns::parse_message(p.bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ASSERT_EQ(parsed->answers.size(), 1u);
    EXPECT_EQ(parsed->answers[0].type, 28);
    EXPECT_TRUE(std::holds_alternative<dns::OtherData>(parsed->answers[0].data));
}

TEST(DnsMessage, HeaderFlags) {
    PacketBuilder p;
    p.header(0, 0, 0, 0, 0x0000);
    EXPECT_FALSE(dns::parse_message(p.bytes)->is_response);
    PacketBuilder q;
    // The flag word is 0x9203: response bit, opcode 2 in bits 11 to 14, the truncation bit and
    // response code 3.
    q.header(0, 0, 0, 0, 0x8000 | (2 << 11) | 0x0200 | 3);
    auto m = dns::parse_message(q.bytes);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->opcode, 2);
    EXPECT_TRUE(m->truncated);
    EXPECT_EQ(m->rcode, 3);
}

TEST(DnsMessage, RefusesHostilePackets) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
    };
    std::vector<Case> cases;
    // Builds a packet with one answer whose name is written by the caller. The name starts at
    // offset 12, right after the header, and a valid A record follows, so the name is the only
    // thing to refuse.
    auto answer_with_name = [](auto&& write_name) {
        PacketBuilder p;
        p.header(0, 1, 0, 0);
        write_name(p);
        p.record(1).u32(1).end_data();
        return p.bytes;
    };
    // Eight bytes, where the header takes twelve.
    cases.push_back({"short header", {0, 0, 0x84, 0, 0, 0, 0, 1}});
    // The two top bits mark a pointer and the other fourteen hold the offset. Offset 12 is where
    // this pointer itself stands.
    cases.push_back({"pointer to itself", answer_with_name([](PacketBuilder& p) { p.u16(0xC000 | 12); })});
    cases.push_back({"pointer forward", answer_with_name([](PacketBuilder& p) { p.u16(0xC000 | 40); })});
    cases.push_back({"pointer past the packet", answer_with_name([](PacketBuilder& p) { p.u16(0xFFFF); })});
    // A label followed by a pointer back to that label: a loop through an earlier position.
    cases.push_back({"loop through a label", answer_with_name([](PacketBuilder& p) { p.u8(1).raw("a").u16(0xC000 | 12); })});
    {
        // Two names: the second points into the first, whose pointer points at the second.
        PacketBuilder p;
        p.header(0, 2, 0, 0);
        p.u8(1).raw("a").u16(0xC000 | 27).record(1).u32(1).end_data();  // 12..15 name, record to 27
        p.u16(0xC000 | 12).record(1).u32(1).end_data();                  // at 27: points back at 12
        cases.push_back({"loop between two names", p.bytes});
    }
    // The top two bits of a length byte give its type: 00 is a label and 11 a pointer. 01 here and
    // 10 in the next case are neither and must not be taken as lengths 65 and 129.
    cases.push_back({"label type 01", answer_with_name([](PacketBuilder& p) { p.u8(0x41).raw("a").u8(0); })});
    cases.push_back({"label type 10", answer_with_name([](PacketBuilder& p) { p.u8(0x81).raw("a").u8(0); })});
    // Five labels of 1 + 50 bytes and the closing zero make 256, one more than allowed.
    cases.push_back({"name longer than 255 bytes", answer_with_name([](PacketBuilder& p) {
                         for (int i = 0; i < 5; ++i) p.u8(50).raw(std::string(50, 'x'));
                         p.u8(0);
                     })});
    {
        // Each piece fits; the name assembled through pointers does not.
        PacketBuilder p;
        p.header(0, 2, 0, 0);
        // This name takes 64 + 64 + 1 = 129 bytes, which is within the limit.
        p.u8(63).raw(std::string(63, 'a')).u8(63).raw(std::string(63, 'b')).u8(0);  // at 12
        p.record(1).u32(1).end_data();
        const auto second = p.size();
        (void)second;
        // Adds 128 bytes of its own before pointing at the 129 above: 257 in all. The length must
        // be counted across pointers, not for each piece.
        p.u8(63).raw(std::string(63, 'c')).u8(63).raw(std::string(63, 'd')).u16(0xC000 | 12);
        p.record(1).u32(1).end_data();
        cases.push_back({"name longer than 255 bytes through a pointer", p.bytes});
    }
    cases.push_back({"label past the packet", [] {
                         PacketBuilder p;
                         p.header(0, 1, 0, 0).u8(20).raw("abc");
                         return p.bytes;
                     }()});
    cases.push_back({"name without its end", [] {
                         PacketBuilder p;
                         // The label is complete, but the packet ends where the next length byte
                         // or the closing zero should stand.
                         p.header(0, 1, 0, 0).u8(3).raw("abc");
                         return p.bytes;
                     }()});
    cases.push_back({"half a pointer", [] {
                         PacketBuilder p;
                         p.header(0, 1, 0, 0).u8(0xC0);
                         return p.bytes;
                     }()});
    cases.push_back({"record header cut", [] {
                         PacketBuilder p;
                         // Stops after two of the four TTL bytes.
                         p.header(0, 1, 0, 0).name({"a"}).u16(1).u16(1).u16(0);
                         return p.bytes;
                     }()});
    cases.push_back({"data length past the packet", [] {
                         PacketBuilder p;
                         p.header(0, 1, 0, 0).name({"a"}).u16(1).u16(1).u32(1).u16(40).u32(1);
                         return p.bytes;
                     }()});
    cases.push_back({"more records announced than sent", [] {
                         PacketBuilder p;
                         p.header(0, 2, 0, 0).name({"a"}).record(1).u32(1).end_data();
                         return p.bytes;
                     }()});
    cases.push_back({"additional count past the end", [] {
                         PacketBuilder p;
                         // The count promises 65535 records and not one follows, so a count cannot
                         // be relied on before the records are read.
                         p.header(0, 0, 0, 0xFFFF);
                         return p.bytes;
                     }()});
    cases.push_back({"question cut", [] {
                         PacketBuilder p;
                         p.header(1, 0, 0, 0).name({"a"}).u16(12);
                         return p.bytes;
                     }()});
    cases.push_back({"A of three bytes", [] {
                         PacketBuilder p;
                         p.header(0, 1, 0, 0).name({"a"}).record(1).u8(1).u8(2).u8(3).end_data();
                         return p.bytes;
                     }()});
    cases.push_back({"SRV shorter than its fixed part", [] {
                         PacketBuilder p;
                         // Four bytes, where priority, weight and port need six before the target.
                         p.header(0, 1, 0, 0).name({"a"}).record(33).u16(0).u16(0).end_data();
                         return p.bytes;
                     }()});
    cases.push_back({"SRV target past its record", [] {
                         PacketBuilder p;
                         // The record ends after the port. The next record's name "h" would pass
                         // as the target if the reader were bounded by the packet instead of the
                         // record.
                         p.header(0, 2, 0, 0).name({"a"}).record(33).u16(0).u16(0).u16(80).end_data();
                         p.name({"h"}).record(1).u32(1).end_data();
                         return p.bytes;
                     }()});
    cases.push_back({"PTR target past its record", [] {
                         PacketBuilder p;
                         // The label announces five bytes and the record holds two of them. The
                         // bytes after the record complete "abcde" and its end, so only a check
                         // against the record's own length refuses it.
                         p.header(0, 1, 0, 0).name({"a"}).record(12).u8(5).raw("ab").end_data().raw("cde").u8(0);
                         return p.bytes;
                     }()});
    cases.push_back({"TXT string past its record", [] {
                         PacketBuilder p;
                         // The string claims nine bytes and has two; the record added next
                         // supplies enough bytes for a reader that looks only at the packet's end.
                         p.header(0, 2, 0, 0).name({"a"}).record(16).u8(9).raw("ab").end_data();
                         p.name({"h"}).record(1).u32(1).end_data();
                         return p.bytes;
                     }()});
    for (const auto& c : cases) {
        auto parsed = dns::parse_message(c.packet);
        EXPECT_FALSE(parsed.ok()) << c.what;
    }
}

TEST(DnsMessage, FollowsChainsThatPointBackEachTime) {
    PacketBuilder p;
    p.header(0, 3, 0, 0);
    p.name({"local"}).record(1).u32(1).end_data();                 // 12: local
    // Taken before the second name is written, so it is that name's offset.
    const auto tcp_at = p.size();
    p.name({"_tcp"}, 12).record(1).u32(2).end_data();              // _tcp -> local
    // Reading this name takes two jumps, to "_tcp" and from there to "local" at 12. Each goes to a
    // lower offset, so the chain must end, and following pointers more than once has to be
    // allowed.
    p.name({"Den", "_roku"}, static_cast<int>(tcp_at)).record(1).u32(3).end_data();
    auto parsed = dns::parse_message(p.bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(dns::name_text(parsed->answers[2].name), "Den._roku._tcp.local.");
}

TEST(DnsMessage, EncodesAQueryThatReadsBack) {
    std::vector<dns::Question> questions{{name_of({"_roku", "_tcp", "local"}), dns::kTypePtr},
                                         {name_of({"Den", "_roku", "_tcp", "local"}), dns::kTypeSrv}};
    auto packet = dns::encode_query(questions);
    ASSERT_TRUE(packet.ok());
    const std::vector<std::uint8_t> head(packet->begin(), packet->begin() + 12);
    // All zero but the question count of 2 in bytes 4 and 5.
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}));
    // The first question takes 22 bytes: 18 for the name, 2 for the type and 2 for the class. The
    // 23rd is the length of "Den", which shows that the second question follows directly.
    const std::vector<std::uint8_t> first(packet->begin() + 12, packet->begin() + 12 + 23);
    const std::vector<std::uint8_t> expected{5, '_', 'r', 'o', 'k', 'u', 4, '_', 't', 'c', 'p', 5, 'l', 'o',
                                             'c', 'a', 'l', 0, 0, 12, 0, 1, 3};
    EXPECT_EQ(first, expected);
    auto parsed = dns::parse_message(*packet);
    ASSERT_TRUE(parsed.ok());
    EXPECT_FALSE(parsed->is_response);

    // An empty label would be written as a zero length byte, which ends a name early.
    std::vector<dns::Question> bad{{name_of({"ok", ""}), dns::kTypePtr}};
    EXPECT_FALSE(dns::encode_query(bad).ok());
    // A label holds at most 63 bytes; a length of 64 would run into the two type bits.
    std::vector<dns::Question> long_label{{dns::Name{{std::string(64, 'x')}}, dns::kTypePtr}};
    EXPECT_FALSE(dns::encode_query(long_label).ok());
}

TEST(DnsName, TextKeyAndParse) {
    EXPECT_EQ(dns::name_text(dns::Name{}), ".");
    // The key is lower-cased, so names that differ only in ASCII case compare equal.
    EXPECT_EQ(dns::name_key(name_of({"Den", "_ROKU", "local"})), "den._roku.local.");
    // A dot inside a label is not a label boundary.
    EXPECT_NE(dns::name_key(name_of({"a.b", "local"})), dns::name_key(name_of({"a", "b", "local"})));
    EXPECT_EQ(dns::name_from_text("_http._tcp.local.")->labels, name_of({"_http", "_tcp", "local"}).labels);
    // The closing dot is optional and adds no empty label.
    EXPECT_EQ(dns::name_from_text("_http._tcp.local")->labels.size(), 3u);
    EXPECT_FALSE(dns::name_from_text("a..local.").ok());
    EXPECT_FALSE(dns::name_from_text(std::string(64, 'a') + ".local.").ok());
}
