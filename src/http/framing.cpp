/*
 * Judges from raw request bytes how a body is framed, and bounds what a chunked body may leave
 * waiting. check_head_framing splits the head into field lines, gathers the transfer codings
 * across them, then refuses the head, passes it unchanged or builds a copy without Content-Length.
 * chunk_wait_within_bounds holds no state between calls: it judges the pending bytes afresh from
 * their start.
 */
#include "http/framing.hpp"

#include <vector>

#include "util/text.hpp"

namespace tolven::http {
namespace {

constexpr std::string_view kCrlf = "\r\n";

// The name is a view into the head, which must outlive it; the value is owned because folding
// joins separate pieces.
struct FieldLine {
    std::size_t begin = 0;  // offset of the line in the head
    std::size_t end = 0;    // offset past its CRLF (and past any folded continuation lines)
    std::string_view name;
    std::string value;
};

// The field lines of a head, each with the lines folded onto it.
std::vector<FieldLine> field_lines(std::string_view head, std::string_view& request_line) {
    std::vector<FieldLine> fields;
    std::size_t at = head.find(kCrlf);
    request_line = head.substr(0, at);
    if (at == std::string_view::npos) return fields;
    at += kCrlf.size();
    while (at < head.size()) {
        std::size_t eol = head.find(kCrlf, at);
        if (eol == std::string_view::npos) eol = head.size();
        const std::string_view line = head.substr(at, eol - at);
        const std::size_t next = std::min(head.size(), eol + kCrlf.size());
        if (line.empty()) break;
        // Joining matters for the framing: "gzip," folded onto "chunked" must read as "gzip,
        // chunked", or the final coding would be missed. Moving end along makes a dropped field
        // take its continuation lines with it.
        if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
            fields.back().value += ' ';
            fields.back().value += text::trim_blanks(line);
            fields.back().end = next;
        } else {
            const std::size_t colon = line.find(':');
            FieldLine field;
            field.begin = at;
            field.end = next;
            field.name = line.substr(0, colon);
            if (colon != std::string_view::npos) field.value = std::string(text::trim_blanks(line.substr(colon + 1)));
            fields.push_back(std::move(field));
        }
        at = next;
    }
    return fields;
}

}  // namespace

HeadFraming check_head_framing(std::string_view head) {
    HeadFraming out;
    std::string_view request_line;
    const std::vector<FieldLine> fields = field_lines(head, request_line);
    bool has_coding_field = false;
    bool has_length = false;
    // These views point into the values held by fields, which stays unchanged until the return.
    std::vector<std::string_view> codings;
    for (const auto& field : fields) {
        if (text::equals_ascii_case_insensitive(field.name, "content-length")) has_length = true;
        if (!text::equals_ascii_case_insensitive(field.name, "transfer-encoding")) continue;
        has_coding_field = true;
        // Empty list elements are allowed and carry nothing.
        for (auto piece : text::split(field.value, ','))
            if (auto coding = text::trim_blanks(piece); !coding.empty()) codings.push_back(coding);
    }
    // Without Transfer-Encoding the result keeps its defaults, and any Content-Length is left for
    // the parser to judge.
    if (!has_coding_field) return out;

    std::size_t chunked = 0;
    for (auto coding : codings)
        if (text::equals_ascii_case_insensitive(coding, "chunked")) ++chunked;
    const bool ends_chunked = !codings.empty() && text::equals_ascii_case_insensitive(codings.back(), "chunked");
    // An HTTP/1.0 message with Transfer-Encoding has faulty framing whatever it says.
    const bool http10 = request_line.ends_with(" HTTP/1.0");
    // "gzip, chunked" passes; "chunked, gzip" ends wrongly, "chunked, chunked" counts two, and a
    // field with no coding at all has no end to match.
    if (!ends_chunked || chunked != 1 || http10) {
        out.refused = true;
        return out;
    }
    out.chunked = true;
    if (has_length) {
        out.length_dropped = true;
        // Marks where the uncopied part begins. For a length field at 40 to 60 in a head of 100
        // bytes, the copy takes 0 to 40, then 60 to 100, closing empty line included.
        std::size_t kept = 0;
        for (const auto& field : fields) {
            if (!text::equals_ascii_case_insensitive(field.name, "content-length")) continue;
            out.head.append(head.substr(kept, field.begin - kept));
            kept = field.end;
        }
        out.head.append(head.substr(kept));
    }
    return out;
}

bool chunk_wait_within_bounds(std::string_view pending, std::size_t trailer_limit) {
    // The CRLF closing the previous chunk's data may still be in front, or just its first half.
    if (pending.starts_with(kCrlf)) pending.remove_prefix(kCrlf.size());
    else if (pending == "\r") return true;
    const std::size_t eol = pending.find('\n');
    if (eol == std::string_view::npos) return pending.size() <= kChunkLineLimit + 1;  // its CR may have come
    std::string_view line = pending.substr(0, eol);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kChunkLineLimit) return false;
    std::size_t digits = 0;
    while (digits < line.size() && text::hex_digit_value(static_cast<unsigned char>(line[digits])) >= 0) ++digits;
    // "0" and "000;x" are last chunks, "0a" is not. A line without digits is not either, and is
    // left to the parser.
    const bool last = digits != 0 && line.substr(0, digits).find_first_not_of('0') == std::string_view::npos;
    if (!last) return true;  // the parser takes a whole line of another chunk on its own
    // The last chunk: its trailer section runs to the first empty line.
    const std::string_view trailers = pending.substr(eol + 1);
    if (trailers.starts_with(kCrlf)) return true;
    const std::size_t end = trailers.find("\r\n\r\n");
    // An unfinished section counts with what has come so far, so it can exceed the limit before
    // its end arrives. For "X: 1" and its two CRLFs, end is 4 and the size 8.
    const std::size_t size = end == std::string_view::npos ? trailers.size() : end + 4;
    return size <= trailer_limit;
}

}  // namespace tolven::http
