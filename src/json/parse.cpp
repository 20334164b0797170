/*
 * Builds a tree of values from a whole JSON text with one loop and an explicit stack instead of
 * recursion. A pass reads a scalar or an opening bracket; a finished value then goes to the
 * innermost open container, which asks the reader whether another element or key follows. If none
 * does, the container is closed and becomes a finished value itself, until the stack is empty. The
 * reader handles bytes, positions and the depth count, and the first failure ends the parse.
 */
#include "json/parse.hpp"

#include <utility>
#include <vector>

namespace tolven::json {

namespace {

// An array or object still open, with the key its next value belongs to.
struct Open {
    // Still being filled; it moves into its parent once its closing bracket has been read.
    Value container;
    // Set when a key and its colon have been read and moved out when the value arrives; it stays
    // empty for an array.
    std::string key;
    // True until the first element or key is reached, which tells next_element and next_key that
    // no comma is due yet.
    bool first = true;
};

}  // namespace

ReadResult<Value> read_value(std::string_view text, std::size_t max_depth) {
    Reader reader(text, max_depth);
    // Open containers live on this stack, not the call stack, so depth costs heap only up to the cap.
    std::vector<Open> open;
    std::optional<Value> done;

    while (!done) {
        // A value starts here.
        auto c = reader.skip_whitespace();
        if (!c) return fail(reader.peek_error(SyntaxCode::EofWhileParsingValue));
        std::optional<Value> scalar;
        switch (*c) {
            case 'n':
                reader.discard();
                if (auto s = reader.parse_ident("ull"); !s) return fail(std::move(s.error()));
                scalar = Value(nullptr);
                break;
            case 't':
                reader.discard();
                if (auto s = reader.parse_ident("rue"); !s) return fail(std::move(s.error()));
                scalar = Value(true);
                break;
            case 'f':
                reader.discard();
                if (auto s = reader.parse_ident("alse"); !s) return fail(std::move(s.error()));
                scalar = Value(false);
                break;
            case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
            case '9': {
                auto number = reader.scan_number();
                if (!number) return fail(std::move(number.error()));
                scalar = Value(Number{std::move(number.value())});
                break;
            }
            case '"': {
                reader.discard();
                auto s = reader.parse_string();
                if (!s) return fail(std::move(s.error()));
                scalar = Value(std::move(s.value()));
                break;
            }
            case '[':
            case '{':
                // The depth is claimed before the bracket is consumed, so a refusal points at the
                // bracket. The matching leave() runs when this container closes.
                if (auto depth = reader.enter(); !depth) return fail(std::move(depth.error()));
                reader.discard();
                open.push_back(Open{*c == '[' ? Value(Array{}) : Value(Object{}), {}, true});
                break;
            default:
                return fail(reader.peek_error(SyntaxCode::ExpectedSomeValue));
        }

        // Hand finished values to their container until one wants another value.
        std::optional<Value> finished = std::move(scalar);
        for (;;) {
            if (finished) {
                if (open.empty()) {
                    done = std::move(finished);
                    break;
                }
                Open& top = open.back();
                if (Array* array = top.container.as_array()) {
                    array->push_back(std::move(*finished));
                } else {
                    // A key named twice keeps its last value.
                    top.container.as_object()->insert_or_assign(std::move(top.key), std::move(*finished));
                }
                finished.reset();
            }
            Open& top = open.back();
            if (top.container.is_array()) {
                auto more = next_element(reader, top.first);
                if (!more) return fail(std::move(more.error()));
                if (more.value()) break;
                if (auto closed = end_list(reader); !closed) return fail(std::move(closed.error()));
            } else {
                auto key = next_key(reader, top.first);
                if (!key) return fail(std::move(key.error()));
                if (key.value()) {
                    if (auto colon = read_colon(reader); !colon) return fail(std::move(colon.error()));
                    top.key = std::move(*key.value());
                    break;
                }
                if (auto closed = end_object(reader); !closed) return fail(std::move(closed.error()));
            }
            reader.leave();
            // Has to come before pop_back(), because top refers into the vector.
            finished = std::move(top.container);
            open.pop_back();
        }
    }

    if (auto end = reader.end(); !end) return fail(std::move(end.error()));
    return std::move(*done);
}

Result<Value, std::string> parse_value(std::string_view text, std::size_t max_depth) {
    ReadResult<Value> value = read_value(text, max_depth);
    // The structured failure is flattened to one line of text here, with its path and position
    // where it has them.
    if (!value.ok()) return fail(value.error().text());
    Result<Value, std::string> out{Value()};
    std::swap(out.value(), value.value());
    return out;
}

}  // namespace tolven::json
