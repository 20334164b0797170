#include "openccu/checks.hpp"

#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "openccu/readers.hpp"
#include "import_common/import_common.hpp"

namespace tolven::openccu {

bool is_valid_selection(const records::Selection& selection) {
    if (selection.devices.size() > kMaxSelectedDevices) return false;
    if (selection.programIds.size() > kMaxSelectedPrograms) return false;
    for (const records::DeviceKey& key : selection.devices) {
        if (!is_valid_interface_name(key.interface_)) return false;
        if (key.address.empty() || key.address.size() > kMaxAddressBytes) return false;
    }
    for (const std::string& id : selection.programIds) {
        if (!is_valid_program_id(id)) return false;
    }
    // The views point into selection, so no text is copied. The pair is the key: one address under
    // two interfaces is two devices, but the same pair twice is refused.
    std::set<std::pair<std::string_view, std::string_view>> keys;
    for (const records::DeviceKey& key : selection.devices) {
        if (!keys.emplace(key.interface_, key.address).second) return false;
    }
    std::unordered_set<std::string_view> ids;
    for (const std::string& id : selection.programIds) {
        if (!ids.insert(id).second) return false;
    }
    return true;
}

bool is_valid_ccu_input(std::string_view host, std::uint16_t port, std::string_view username,
                        std::string_view password) {
    if (!import_common::is_valid_hostname(host)) return false;
    if (port == 0) return false;
    if (username.empty() || username.size() > kMaxUsernameBytes) return false;
    // An empty password passes, unlike an empty username.
    if (password.size() > kMaxPasswordBytes) return false;
    return username.find('\0') == std::string_view::npos && password.find('\0') == std::string_view::npos;
}

}  // namespace tolven::openccu
