/*
 * Turns the JSON values of a central's replies into the catalog's own shapes, with no I/O of its
 * own. A string, boolean or number is first reduced to text by format_json_scalar, on which the
 * description and program readers build, so their output holds texts and lists of texts. A wrong
 * outer shape fails with a fixed message, while an unusable inner value is left out without one.
 * Duplicate programs are caught only if the caller passes the same set of seen ids for the whole
 * list.
 */
#include "openccu/readers.hpp"

#include "openccu/messages.hpp"

namespace tolven::openccu {
namespace {

constexpr std::size_t kMaxInterfaceBytes = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_interface_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '_' || c == '-';
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Eighteen digits fit a signed 64-bit integer. Leading zeros pass and ids are compared as text, so
// "07" and "7" are two different ids.
bool is_valid_program_id(std::string_view text) {
    if (text.empty() || text.size() > kMaxProgramIdBytes) return false;
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

bool is_valid_interface_name(std::string_view text) {
    if (text.empty() || text.size() > kMaxInterfaceBytes) return false;
    for (char c : text) {
        if (!is_interface_byte(c)) return false;
    }
    return true;
}

// The value is owned here, so its elements are moved out instead of copied.
Read<json::Array> read_ccu_array(json::Value value, std::size_t limit) {
    json::Array* elements = value.as_array();
    if (elements == nullptr || elements->size() > limit) return fail(std::string(kBadList));
    return std::move(*elements);
}

std::optional<std::string> format_json_scalar(const json::Value& value) {
    if (const std::string* text = value.as_string()) return *text;
    if (const bool* flag = value.as_bool()) return std::string(*flag ? "true" : "false");
    if (const json::Number* number = value.as_number()) return number->text;
    return std::nullopt;
}

// With 255 ASCII bytes followed by a two-byte character, index 256 holds that character's second
// byte, so the cut moves back to 255 and drops it whole.
std::optional<std::string> render_ccu_value(const json::Value& value) {
    auto text = format_json_scalar(value);
    if (!text || text->empty()) return std::nullopt;
    if (text->find('\0') != std::string::npos) return std::nullopt;
    if (text->size() <= kMaxRenderedBytes) return text;
    // Never split a character: step back over continuation bytes to the start of the one that would be cut.
    std::size_t end = kMaxRenderedBytes;
    while (end > 0 && is_continuation_byte((*text)[end])) --end;
    text->resize(end);
    // If the bytes up to the limit are all continuation bytes, the cut walks back to 0 and nothing
    // is left to show.
    if (text->empty()) return std::nullopt;
    return text;
}

std::optional<std::vector<std::string>> collect_scalar_texts(const json::Array& elements) {
    std::vector<std::string> texts;
    texts.reserve(elements.size());
    for (const json::Value& element : elements) {
        auto text = format_json_scalar(element);
        if (!text) return std::nullopt;
        texts.push_back(std::move(*text));
    }
    return texts;
}

Read<json::Value> read_ccu_description(const json::Value& value) {
    const json::Object* object = value.as_object();
    if (object == nullptr) return fail(std::string(kBadDescription));
    json::Object kept;
    for (const auto& [key, member] : *object) {
        if (const json::Array* list = member.as_array()) {
            auto texts = collect_scalar_texts(*list);
            // One null, array or object inside a list drops the whole member, not just that
            // element; an empty list is kept as an empty list.
            if (!texts) continue;
            json::Array strings;
            strings.reserve(texts->size());
            for (std::string& text : *texts) strings.emplace_back(std::move(text));
            kept.emplace(key, json::Value(std::move(strings)));
        } else if (auto text = format_json_scalar(member)) {
            kept.emplace(key, json::Value(std::move(*text)));
        }
    }
    return json::Value(std::move(kept));
}

Read<json::Array> read_ccu_descriptions(const json::Array& values) {
    json::Array out;
    out.reserve(values.size());
    for (const json::Value& value : values) {
        auto description = read_ccu_description(value);
        if (!description) return fail(std::move(description).error());
        out.push_back(std::move(description).value());
    }
    return out;
}

std::optional<CcuProgram> read_ccu_program(std::unordered_set<std::string>& seen_ids, const json::Value& entry) {
    const json::Value* id_value = entry.find("id");
    auto id = id_value == nullptr ? std::nullopt : format_json_scalar(*id_value);
    if (!id || !is_valid_program_id(*id)) return std::nullopt;
    // The id is recorded before the name is read, so a first entry without a usable name still
    // blocks later ones with the same id.
    if (!seen_ids.insert(*id).second) return std::nullopt;
    const json::Value* name_value = entry.find("name");
    auto name = name_value == nullptr ? std::nullopt : render_ccu_value(*name_value);
    CcuProgram program;
    // Without a usable name the id stands in; it is copied here because the next line moves it
    // away.
    program.name = name ? std::move(*name) : *id;
    program.id = std::move(*id);
    return program;
}

// No selection keeps every program, but a selection with no program ids keeps none. Selected ids
// the central did not list are missing from the result without an error.
json::Array build_program_entries(std::vector<CcuProgram> programs, const std::optional<records::Selection>& selection) {
    std::unordered_set<std::string> selected;
    if (selection) selected.insert(selection->programIds.begin(), selection->programIds.end());
    json::Array out;
    for (CcuProgram& program : programs) {
        if (selection && !selected.contains(program.id)) continue;
        out.emplace_back(json::Object{{"id", json::Value(std::move(program.id))},
                                      {"name", json::Value(std::move(program.name))}});
    }
    return out;
}

}  // namespace tolven::openccu
