#pragma once
// Writes one record as a compact JSON object: members in call order, "," between them.

#include <optional>
#include <string>
#include <string_view>

#include "json/writer.hpp"

namespace tolven::records::detail {

// Writes a list as a JSON array, each item by its record's writer.
template <class Items, class WriteItem>
void write_array(std::string& out, const Items& items, WriteItem write_item) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        write_item(out, item);
    }
    out += ']';
}

class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Writes the key and ":", and answers the buffer for the value.
    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        json::write_string(out_, name);
        out_ += ':';
        return out_;
    }

    void text(std::string_view name, std::string_view value) { json::write_string(key(name), value); }
    void boolean(std::string_view name, bool value) { json::write_bool(key(name), value); }

    // An absent text is written as null.
    void nullable_text(std::string_view name, const std::optional<std::string>& value) {
        if (value) {
            text(name, *value);
        } else {
            json::write_null(key(name));
        }
    }

    // An absent text leaves out the key as well.
    void optional_text(std::string_view name, const std::optional<std::string>& value) {
        if (value) text(name, *value);
    }

    void close() { out_ += '}'; }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace tolven::records::detail
