#pragma once
// Reading device replies and UPnP descriptions as XML. A document with a document type declaration is
// refused (no entity definitions, no expansion); element and attribute names are matched by local name.

#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace tolven::discovery {

// Parses the text; false when it is not one well-formed element tree or carries a DOCTYPE.
// Comments and processing instructions are kept as nodes, so that they count as children.
bool parse_xml(std::string_view text, pugi::xml_document& document);

// The name after its namespace prefix, if any.
std::string_view xml_local_name(const char* qualified_name);

// The first attribute of the element whose local name matches, or an empty handle.
pugi::xml_attribute find_attribute_by_local_name(const pugi::xml_node& element, std::string_view local_name);

// The trimmed text of the first element (document order) with that local name, when its first child is
// character data and the trimmed text is not empty. Later elements with the name are never consulted.
std::optional<std::string> xml_element_text(const pugi::xml_document& document, std::string_view local_name);

// The same, parsing the text first; nothing when it does not parse.
std::optional<std::string> read_xml_element_text(std::string_view text, std::string_view local_name);

}  // namespace tolven::discovery
