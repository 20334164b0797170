#include <boost/asio/this_coro.hpp>
#include <exception>

#include "openccu/checks.hpp"
#include "openccu/inventory.hpp"
#include "openccu/openccu.hpp"
#include "import_common/import_common.hpp"
#include "util/tasks.hpp"

namespace tolven::openccu {
namespace {

namespace asio = boost::asio;
Failure<std::string> message(std::string_view text) { return fail(std::string(text)); }

// A dropped inventory ends at the latest when its request in flight reaches its own limit.
constexpr auto kWindDownLimit = kRequestLimit + std::chrono::seconds(1);

// The inventory as a task of its own, holding the client for as long as it runs.
asio::awaitable<Read<json::Value>> inventory_of(std::shared_ptr<CcuClient> client,
                                                std::optional<records::Selection> selection, std::string session_id) {
    co_return co_await ccu_read_inventory(std::move(selection), *client, std::move(session_id));
}

asio::awaitable<void> log_out(CcuClient& client, const std::string& session_id) {
    json::Object params{{std::string(kSessionIdKey), json::Value(session_id)}};
    try {
        auto ignored = co_await ccu_rpc_call(client, CcuMethod::Logout, std::move(params));
        (void)ignored;
    } catch (const std::exception&) {
        // The logout's outcome changes nothing.
    }
}

}  // namespace

bool offers_required_methods(const json::Array& methods) {
    // The loop starts at Login, index 1, because the list under test is itself the answer to
    // ListMethods. Each of the other seven names must match some entry exactly; an entry without a
    // string name is passed over.
    for (std::size_t index = static_cast<std::size_t>(CcuMethod::Login); index < kMethodNames.size(); ++index) {
        bool offered = false;
        for (const json::Value& entry : methods) {
            const json::Value* name = entry.find("name");
            if (name != nullptr && name->is_string() && *name->as_string() == kMethodNames[index]) {
                offered = true;
                break;
            }
        }
        if (!offered) return false;
    }
    return true;
}

asio::awaitable<Read<json::Value>> ccu_import_session(std::shared_ptr<CcuClient> client,
                                                      records::OpenccuRequest request,
                                                      std::chrono::steady_clock::duration inventory_limit) {
    auto methods = co_await ccu_rpc_call(*client, CcuMethod::ListMethods, {});
    if (!methods) co_return fail(std::move(methods).error());
    auto method_list = read_ccu_array(std::move(methods).value(), kMaxMethods);
    if (!method_list) co_return fail(std::move(method_list).error());
    if (!offers_required_methods(*method_list)) co_return message(kMissingMethods);

    json::Object login;
    login.emplace("username", json::Value(request.username));
    login.emplace("password", json::Value(request.password));
    auto session = co_await ccu_rpc_call(*client, CcuMethod::Login, std::move(login));
    if (!session) co_return fail(std::move(session).error());
    const std::string* session_text = session->as_string();
    if (session_text == nullptr || session_text->empty() || session_text->size() > kMaxSessionIdBytes)
        co_return message(kBadSession);
    const std::string session_id = *session_text;

    // From here on a session is open: whatever the inventory does, the logout follows.
    std::optional<Read<json::Value>> outcome;
    std::exception_ptr broke;
    try {
        tasks::StartedTask<Read<json::Value>> inventory(co_await asio::this_coro::executor,
                                                        inventory_of(client, request.selection, session_id));
        bool aborted = false;
        auto finished = co_await inventory.outcome_within(inventory_limit, &aborted);
        if (finished) {
            outcome.emplace(tasks::unpack(std::move(*finished)));
        } else {
            inventory.stop();
            if (aborted) throw boost::system::system_error(asio::error::operation_aborted);
            outcome.emplace(message(kTooSlow));
            // The logout waits for the dropped inventory's end, at most until its request in flight
            // reaches its own limit.
            auto ended = co_await inventory.outcome_within(kWindDownLimit);
            (void)ended;
        }
    } catch (...) {
        broke = std::current_exception();
    }
    co_await log_out(*client, session_id);
    if (broke) std::rethrow_exception(broke);
    co_return std::move(*outcome);
}

asio::awaitable<Read<json::Value>> openccu_import_task(records::OpenccuRequest request) {
    if (request.selection && !is_valid_selection(*request.selection)) co_return message(kInvalidSelection);
    if (!is_valid_ccu_input(request.host, request.port, request.username, request.password))
        co_return message(kInvalidInput);

    auto address = co_await import_common::resolve_private_ipv4(request.host, request.port);
    if (!address) {
        co_return message(address.error() == import_common::ResolveFailure::Unresolved ? kUnresolved : kNotPrivate);
    }

    import_common::JsonRpcEndpoint endpoint;
    // The connection goes to the address that was just resolved and judged; the host as requested
    // is used only for host_value.
    endpoint.address = *address;
    endpoint.port = request.port;
    endpoint.path = std::string(kApiPath);
    endpoint.host_value = import_common::host_header_value(request.host, request.port);
    endpoint.connect_limit = kConnectLimit;
    endpoint.total_limit = kRequestLimit;
    endpoint.body_cap = kMaxReplyBytes;

    auto client = std::make_shared<CcuClient>();
    client->http = import_common::json_rpc_transport(std::move(endpoint));
    co_return co_await ccu_import_session(std::move(client), std::move(request));
}

asio::awaitable<Read<json::Value>> openccu_catalog_outcome(records::OpenccuRequest request) {
    auto outcome = co_await tasks::run_as_own_task(openccu_import_task(std::move(request)));
    if (!outcome) co_return message(kImportBroke);
    co_return std::move(*outcome);
}

}  // namespace tolven::openccu
