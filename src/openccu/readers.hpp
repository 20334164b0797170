#pragma once
// Pure readers that turn the values of an OpenCCU central's replies into the texts, lists and objects
// of the catalog, and decide what is dropped silently and what fails the import.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "json/value.hpp"
#include "records/request_records.hpp"
#include "util/result.hpp"

namespace tolven::openccu {

template <class T>
using Read = Result<T, std::string>;

// The longest rendered name or type, in UTF-8 bytes.
inline constexpr std::size_t kMaxRenderedBytes = 256;
// A program id is 1 to 18 ASCII digits.
inline constexpr std::size_t kMaxProgramIdBytes = 18;

struct CcuProgram {
    std::string id;
    std::string name;
    bool operator==(const CcuProgram&) const = default;
};

// The elements of an array of at most `limit` elements (exactly `limit` passes); anything else is
// kBadList.
Read<json::Array> read_ccu_array(json::Value value, std::size_t limit);

// The text of a string, boolean or number (the number's text as received); nothing for null, arrays
// and objects.
std::optional<std::string> format_json_scalar(const json::Value& value);

// A scalar's text of 1 to 256 bytes without NUL; a longer one is cut on a character boundary.
std::optional<std::string> render_ccu_value(const json::Value& value);

// The texts of the elements when every one is a scalar.
std::optional<std::vector<std::string>> collect_scalar_texts(const json::Array& elements);

// An object of texts and lists of texts made from the central's object; kBadDescription when the value
// is no object.
Read<json::Value> read_ccu_description(const json::Value& value);
Read<json::Array> read_ccu_descriptions(const json::Array& values);

// One entry of the program list; the first entry of an id wins, later ones give nothing.
std::optional<CcuProgram> read_ccu_program(std::unordered_set<std::string>& seen_ids, const json::Value& entry);

// The {"id", "name"} objects of the catalog: every program, or with a selection only the selected ids,
// in the central's order.
json::Array build_program_entries(std::vector<CcuProgram> programs, const std::optional<records::Selection>& selection);

// 1 to 18 ASCII digits.
bool is_valid_program_id(std::string_view text);
// 1 to 64 bytes, each an ASCII letter, digit, ".", "_" or "-": interface names in selections and replies.
bool is_valid_interface_name(std::string_view text);

}  // namespace tolven::openccu
