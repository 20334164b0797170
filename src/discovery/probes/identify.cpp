#include "discovery/probes/identify.hpp"

#include <charconv>
#include <cstdint>

#include "discovery/sources.hpp"
#include "discovery/xml_text.hpp"
#include "json/parse.hpp"
#include "json/value.hpp"
#include "util/text.hpp"

namespace tolven::discovery {
namespace {

constexpr std::string_view kKaleidescapeName = "Kaleidescape";

// The first present text of the elements, in the order given.
template <class... Names>
std::optional<std::string> first_text(const pugi::xml_document& document, Names... names) {
    std::optional<std::string> out;
    ((out = out ? out : xml_element_text(document, names)), ...);
    return out;
}

std::optional<std::string> identify_roku(std::string_view body) {
    pugi::xml_document document;
    if (!parse_xml(body, document)) return std::nullopt;
    if (xml_local_name(document.document_element().name()) != "device-info") return std::nullopt;
    if (!xml_element_text(document, "serial-number")) return std::nullopt;
    return first_text(document, "friendly-device-name", "user-device-name", "model-name");
}

std::optional<std::string> identify_denon(std::string_view body) {
    pugi::xml_document document;
    if (!parse_xml(body, document)) return std::nullopt;
    const auto brand = first_text(document, "BrandCode", "BrandName");
    if (!brand) return std::nullopt;
    const std::string lower = text::to_ascii_lower(*brand);
    if (lower != "0" && lower != "1" && lower != "denon" && lower != "marantz") return std::nullopt;
    return first_text(document, "FriendlyName", "ModelName");
}

std::optional<std::string> identify_blue_os(std::string_view body) {
    pugi::xml_document document;
    if (!parse_xml(body, document)) return std::nullopt;
    const auto root = document.document_element();
    if (xml_local_name(root.name()) != "SyncStatus") return std::nullopt;
    if (!find_attribute_by_local_name(root, "brand")) return std::nullopt;
    const auto name = find_attribute_by_local_name(root, "name");
    if (!name || *name.value() == '\0') return std::nullopt;
    return std::string(name.value());
}

std::optional<std::string> identify_kaleidescape(std::string_view body) {
    constexpr std::string_view kOpen = "<title>";
    constexpr std::string_view kClose = "</title>";
    const std::string lower = text::to_ascii_lower(body);
    const auto open = lower.find(kOpen);
    if (open == std::string::npos) return std::nullopt;
    std::string_view title = std::string_view(lower).substr(open + kOpen.size());
    if (const auto next = title.find(kOpen); next != std::string_view::npos) title = title.substr(0, next);
    if (const auto close = title.find(kClose); close != std::string_view::npos) title = title.substr(0, close);
    if (title.find("kaleidescape") == std::string_view::npos) return std::nullopt;
    return std::string(kKaleidescapeName);
}

// A JSON number whose text is a whole number (no fraction, no exponent) within the signed 64-bit range.
std::optional<std::int64_t> whole_number(const json::Value* value) {
    if (!value) return std::nullopt;
    const auto* number = value->as_number();
    if (!number) return std::nullopt;
    const std::string& t = number->text;
    if (t.find_first_of(".eE") != std::string::npos) return std::nullopt;
    std::int64_t out = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return out;
}

const std::string* non_empty_string(const json::Value* value) {
    if (!value) return nullptr;
    const auto* s = value->as_string();
    return s && !s->empty() ? s : nullptr;
}

std::optional<std::string> identify_zidoo(std::string_view body) {
    const auto document = json::parse_value(body);
    if (!document || !document->is_object()) return std::nullopt;
    const auto* model = document->find("model");
    const auto* model_text = model ? model->as_string() : nullptr;
    if (!model_text || text::trim(*model_text).empty()) return std::nullopt;
    // "status" is judged only when written as a whole number; other forms are not checked.
    if (const auto status = whole_number(document->find("status")); status && *status != 0 && *status != 200)
        return std::nullopt;
    if (const auto* device_name = non_empty_string(document->find("deviceName"))) return *device_name;
    return std::string(text::trim(*model_text));
}

std::optional<std::string> identify_yamaha(std::string_view body) {
    const auto document = json::parse_value(body);
    if (!document || !document->is_object()) return std::nullopt;
    const auto code = whole_number(document->find("response_code"));
    if (!code || *code != 0) return std::nullopt;
    if (!non_empty_string(document->find("device_id"))) return std::nullopt;
    const auto* model_name = non_empty_string(document->find("model_name"));
    if (!model_name) return std::nullopt;
    return *model_name;
}

}  // namespace

std::optional<std::string> identify_probe_response(std::string_view kind, std::string_view body) {
    if (kind == source::kRoku) return identify_roku(body);
    if (kind == source::kDenon) return identify_denon(body);
    if (kind == source::kZidoo) return identify_zidoo(body);
    if (kind == source::kYamaha) return identify_yamaha(body);
    if (kind == source::kBlueOs) return identify_blue_os(body);
    if (kind == source::kKaleidescape) return identify_kaleidescape(body);
    return std::nullopt;
}

}  // namespace tolven::discovery
