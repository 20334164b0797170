#pragma once
// Which characters a string description writes as a \u{...} escape.

namespace tolven::json::detail {

// True for control, format, separator, private-use, surrogate and unassigned code points and for
// marks that extend a grapheme (they would otherwise merge with the quote before them).
bool needs_unicode_escape(char32_t c);

}  // namespace tolven::json::detail
