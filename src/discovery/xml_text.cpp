/*
 * Parses device XML with pugixml and looks up elements and attributes by local name. parse_xml
 * adds document-level checks to the parser's own, and xml_element_text walks the resulting tree to
 * the first matching element. read_xml_element_text joins both steps for a single text; to read
 * several, parse once and query the same document.
 */
#include "discovery/xml_text.hpp"

#include <cstring>

#include "util/text.hpp"

namespace tolven::discovery {
namespace {

bool is_character_data(const pugi::xml_node& node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The next node in document order, without recursion.
pugi::xml_node next_in_document_order(pugi::xml_node node) {
    // Children come first, then the next sibling, then the sibling of the nearest ancestor that
    // has one. With b and d inside a, and c inside b, the order is a, b, c, d. Climbing past the
    // document node ends the walk with an empty handle.
    if (auto child = node.first_child()) return child;
    while (node) {
        if (auto sibling = node.next_sibling()) return sibling;
        node = node.parent();
    }
    return {};
}

}  // namespace

bool parse_xml(std::string_view text, pugi::xml_document& document) {
    // White-space-only text is kept so that it counts as a first child the way a conforming reader sees it.
    constexpr unsigned kFlags = pugi::parse_default | pugi::parse_doctype | pugi::parse_comments | pugi::parse_pi |
                                pugi::parse_declaration | pugi::parse_ws_pcdata;
    // The parser works on its own copy, so the text need not outlive the document.
    const auto result = document.load_buffer(text.data(), text.size(), kFlags, pugi::encoding_utf8);
    if (!result) return false;
    unsigned elements = 0;
    // pugixml accepts several top-level elements, hence the count. The doctype flag above matters
    // here too: without it, the declaration would be skipped silently and leave no node to refuse.
    for (const auto& node : document.children()) {
        switch (node.type()) {
            case pugi::node_doctype: return false;
            case pugi::node_element: ++elements; break;
            case pugi::node_pcdata:
                if (!text::trim(node.value()).empty()) return false;  // text outside the root element
                break;
            case pugi::node_cdata: return false;
            default: break;
        }
    }
    return elements == 1;
}

std::string_view xml_local_name(const char* qualified_name) {
    std::string_view name(qualified_name);
    // The last colon counts, so "a:b:c" gives "c".
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    return name;
}

pugi::xml_attribute find_attribute_by_local_name(const pugi::xml_node& element, std::string_view local_name) {
    for (auto attribute : element.attributes())
        if (xml_local_name(attribute.name()) == local_name) return attribute;
    return {};
}

std::optional<std::string> xml_element_text(const pugi::xml_document& document, std::string_view local_name) {
    for (auto node = document.first_child(); node; node = next_in_document_order(node)) {
        if (node.type() != pugi::node_element || xml_local_name(node.name()) != local_name) continue;
        // Character data is one run of text and CDATA sections, which the parser keeps as separate nodes.
        std::string content;
        // Text "Sound " followed by a CDATA section "Bar" gives "Sound Bar". An element or comment
        // ends the run; if it is the first child, the content stays empty and nothing is returned.
        for (auto child = node.first_child(); child && is_character_data(child); child = child.next_sibling())
            content += child.value();
        const auto trimmed = text::trim(content);
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }
    return std::nullopt;
}

std::optional<std::string> read_xml_element_text(std::string_view text, std::string_view local_name) {
    pugi::xml_document document;
    if (!parse_xml(text, document)) return std::nullopt;
    return xml_element_text(document, local_name);
}

}  // namespace tolven::discovery
