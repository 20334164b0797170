#include "json/writer.hpp"

#include <cstddef>
#include <type_traits>
#include <variant>
#include <vector>

namespace tolven::json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The escape of one byte, or nullptr when the byte is written unchanged.
const char* short_escape(unsigned char c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: return nullptr;
    }
}

// One open container of write_value: where it is and what comes next.
struct ArrayFrame {
    Array::const_iterator next, end;
    bool first = true;
};
struct ObjectFrame {
    Object::const_iterator next, end;
    bool first = true;
};
using Frame = std::variant<ArrayFrame, ObjectFrame>;

// Writes a scalar whole, or writes the opening bracket of a container and pushes its frame.
void open_value(std::string& out, const Value& value, std::vector<Frame>& stack) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                write_null(out);
            } else if constexpr (std::is_same_v<T, bool>) {
                write_bool(out, v);
            } else if constexpr (std::is_same_v<T, Number>) {
                out += v.text;
            } else if constexpr (std::is_same_v<T, std::string>) {
                write_string(out, v);
            } else if constexpr (std::is_same_v<T, Array>) {
                out += '[';
                stack.push_back(ArrayFrame{v.begin(), v.end()});
            } else {
                out += '{';
                stack.push_back(ObjectFrame{v.begin(), v.end()});
            }
        },
        value.storage());
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        if (const char* escape = short_escape(c)) {
            out += escape;
        } else {
            out += "\\u00";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0x0F];
        }
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void write_null(std::string& out) { out += "null"; }

void write_unsigned(std::string& out, std::uint64_t n) { out += std::to_string(n); }

void write_signed(std::string& out, std::int64_t n) { out += std::to_string(n); }

// Values may come from peers, so nesting is followed with an explicit stack, not the call stack.
void write_value(std::string& out, const Value& value) {
    std::vector<Frame> stack;
    open_value(out, value, stack);
    while (!stack.empty()) {
        // open_value may grow the stack, so the frame is finished with before it is called.
        const Value* child = nullptr;
        if (auto* array = std::get_if<ArrayFrame>(&stack.back())) {
            if (array->next == array->end) {
                out += ']';
                stack.pop_back();
                continue;
            }
            if (!array->first) out += ',';
            array->first = false;
            child = &*array->next++;
        } else {
            auto& object = std::get<ObjectFrame>(stack.back());
            if (object.next == object.end) {
                out += '}';
                stack.pop_back();
                continue;
            }
            if (!object.first) out += ',';
            object.first = false;
            write_string(out, object.next->first);
            out += ':';
            child = &object.next->second;
            ++object.next;
        }
        open_value(out, *child, stack);
    }
}

std::string to_string(const Value& value) {
    std::string out;
    write_value(out, value);
    return out;
}

}  // namespace tolven::json
