// GET /devices/{id}/packages, POST /devices/{id}/packages/{package}/uninstall and
// POST /devices/{id}/packages/{package}/restore-factory.

#include <optional>

#include "packages/packages.hpp"
#include "server/guard.hpp"
#include "server/handlers.hpp"
#include "server/session_guards.hpp"
#include "util/tasks.hpp"

namespace tolven::server {
namespace {

// The operations' own texts never reach the reply.
constexpr std::string_view kCouldNotList = "Could not list packages on selected VX24";
constexpr std::string_view kCouldNotUninstall = "Could not uninstall this app";
constexpr std::string_view kCouldNotRestore = "Could not restore factory Sorvik app";

using ActionResult = Result<records::PackageActionResult>;
using PackageAction = ActionResult (*)(const adb_runtime::PlatformToolsLocation&, std::string_view,
                                       const std::string&);

// The record is written straight into a reply buffer, which is then moved into the response
// instead of being copied.
http::Response action_response(const records::PackageActionResult& result) {
    std::string body = records::new_reply_buffer();
    records::serialize_package_action_result(body, result);
    return http::json_response(std::move(body));
}

// The steps both actions share: captures, session, target, the operation off the I/O threads.
boost::asio::awaitable<http::Response> run_package_action(ServerState state, http::Exchange& exchange,
                                                          PackageAction action, std::string_view failure) {
    auto path_id = exchange.capture("id");
    if (!path_id) co_return http::text_response(400, path_id.error());
    auto package = exchange.capture("package");
    if (!package) co_return http::text_response(400, package.error());
    auto target = co_await require_session_and_target(state, exchange.headers(), *path_id);
    if (!target) co_return std::move(target.error());

    // A named job: g++ 12 mishandles a lambda temporary inside a co_await expression.
    auto job = [action, location = state.location, name = std::move(*package), serial = target->serial] {
        return action(location, name, serial);
    };
    ActionResult result = co_await tasks::run_blocking(std::move(job));
    if (!result) co_return api_error_response(ApiError{409, std::string(failure)});
    co_return action_response(*result);
}

}  // namespace

boost::asio::awaitable<http::Response> handle_get_packages(ServerState state, http::Exchange& exchange) {
    auto target = co_await require_device_target(state, exchange);
    if (!target) co_return std::move(target.error());

    auto job = [location = state.location, id = target->id, serial = target->serial] {
        return packages::list_packages(location, id, serial);
    };
    Result<records::PackageList> list = co_await tasks::run_blocking(std::move(job));
    if (!list) co_return api_error_response(ApiError{409, std::string(kCouldNotList)});
    std::string body = records::new_reply_buffer();
    records::serialize_package_list(body, *list);
    co_return http::json_response(std::move(body));
}

boost::asio::awaitable<http::Response> handle_uninstall(ServerState state, http::Exchange& exchange) {
    // The variable gives the function the exact pointer type that run_package_action takes, so a
    // changed signature in packages fails to compile here.
    PackageAction action = packages::uninstall_package;
    co_return co_await run_package_action(std::move(state), exchange, action, kCouldNotUninstall);
}

boost::asio::awaitable<http::Response> handle_restore_factory(ServerState state, http::Exchange& exchange) {
    // Only the operation and the failure text differ from handle_uninstall; a change to the shared
    // steps affects both routes.
    PackageAction action = packages::restore_factory_app;
    co_return co_await run_package_action(std::move(state), exchange, action, kCouldNotRestore);
}

}  // namespace tolven::server
