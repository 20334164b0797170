/*
 * Pairs each method and path pattern with the handler that answers it, as stateless rows that
 * build_router registers one by one. Braced segments such as {id} are captured from the request
 * path, and the handlers get their ServerState only when the router calls them.
 */
#include "server/handlers.hpp"

namespace tolven::server {

// Returns a fresh vector on each call; build_router walks it once, so a row added here takes
// effect when the next router is built.
std::vector<RouteRow> route_table() {
    return {
        {"GET", "/health", handle_health},
        {"POST", "/session/handshake", handle_session_handshake},
        {"GET", "/devices", handle_get_devices},
        {"POST", "/discover", handle_discover},
        {"POST", "/openccu/catalog", handle_openccu_catalog},
        {"POST", "/symcon/catalog", handle_symcon_catalog},
        {"GET", "/ws", handle_websocket},
        {"GET", "/devices/{id}/firmware", handle_firmware},
        {"POST", "/devices/{id}/bugreport", handle_bug_report},
        {"GET", "/devices/{id}/startup/logs", handle_startup_logs},
        {"GET", "/devices/{id}/startup/context", handle_startup_context},
        {"POST", "/devices/{id}/startup/relaunch", handle_startup_relaunch},
        {"POST", "/devices/{id}/connect", handle_connect},
        {"POST", "/devices/{id}/disconnect", handle_disconnect},
        {"GET", "/devices/{id}/packages", handle_get_packages},
        {"POST", "/devices/{id}/packages/{package}/restore-factory", handle_restore_factory},
        {"POST", "/devices/{id}/packages/{package}/uninstall", handle_uninstall},
    };
}

}  // namespace tolven::server
