#pragma once
// A whole JSON document from a peer into a `Value`: numbers keep the text they arrived in, a key named
// twice keeps its last value, and nesting is capped so a hostile document fails instead of exhausting
// the stack.

#include <cstddef>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace tolven::json {

// Arrays and objects nested more than `max_depth` deep fail with "recursion limit exceeded"; the
// error text is the reader's ("expected value at line 1 column 1"). Only white space may follow.
Result<Value, std::string> parse_value(std::string_view text, std::size_t max_depth = Reader::kDefaultMaxDepth);

// The same, with the reader's structured failure.
ReadResult<Value> read_value(std::string_view text, std::size_t max_depth = Reader::kDefaultMaxDepth);

}  // namespace tolven::json
