#include "symcon/catalog.hpp"
#include "symcon/client.hpp"
#include "import_common/import_common.hpp"
#include "util/tasks.hpp"
#include "symcon/symcon.hpp"

namespace tolven::symcon {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kApiPath = "/api/";

Failure<std::string> message(std::string_view text) { return fail(std::string(text)); }

// The client belongs to this task alone, so an import dropped at its limit leaves nothing behind
// once its request in flight has given up.
asio::awaitable<Read<json::Value>> import_with(SymconClient client) {
    co_return co_await symcon_import_catalog(client);
}

}  // namespace

bool is_valid_symcon_input(std::string_view host, std::uint16_t port, std::string_view email,
                           std::string_view password) {
    if (!import_common::is_valid_hostname(host)) return false;
    if (port == kUnusedPort) return false;
    if (email.empty() || email.size() > kMaxEmailBytes) return false;
    // The e-mail is the user name of Basic authentication, which cannot hold a colon.
    if (email.find(':') != std::string_view::npos) return false;
    if (password.empty() || password.size() > kMaxPasswordBytes) return false;
    if (has_control_character(email)) return false;
    // The explicit length 3 keeps the NUL in the search set, since a view made from the bare
    // literal would end before it. Other control characters, such as a tab, are accepted here but
    // not in the e-mail.
    return password.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

asio::awaitable<Read<json::Value>> symcon_import_task(std::string host, std::uint16_t port, std::string email,
                                                     std::string password) {
    if (!is_valid_symcon_input(host, port, email, password)) co_return message(kInvalidInput);

    auto address = co_await import_common::resolve_private_ipv4(host, port);
    if (!address) {
        co_return message(address.error() == import_common::ResolveFailure::Unresolved ? kUnreachable : kNotPrivate);
    }

    import_common::JsonRpcEndpoint endpoint;
    endpoint.address = *address;
    endpoint.port = port;
    endpoint.path = std::string(kApiPath);
    endpoint.host_value = import_common::host_header_value(host, port);
    endpoint.authorization = http::basic_authorization(email, password);
    endpoint.connect_limit = kRequestLimit;
    endpoint.total_limit = kRequestLimit;
    endpoint.body_cap = kMaxReplyBytes;

    SymconClient client;
    client.deadline = std::chrono::steady_clock::now() + kCallDeadline;
    client.http = import_common::json_rpc_transport(std::move(endpoint));

    auto outcome = co_await tasks::run_within(kImportLimit, import_with(std::move(client)));
    if (!outcome) co_return message(kTooSlow);
    co_return std::move(*outcome);
}

asio::awaitable<Read<json::Value>> symcon_import_task(records::SymconRequest request) {
    co_return co_await symcon_import_task(std::move(request.host), request.port, std::move(request.email),
                                          std::move(request.password));
}

asio::awaitable<Read<json::Value>> symcon_catalog_outcome(records::SymconRequest request) {
    auto outcome = co_await tasks::run_as_own_task(symcon_import_task(std::move(request)));
    if (!outcome) co_return message(kImportBroke);
    co_return std::move(*outcome);
}

}  // namespace tolven::symcon
