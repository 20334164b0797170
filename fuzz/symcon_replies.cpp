// IP-Symcon's JSON-RPC replies, read by the whole catalog import against a scripted server (see
// scripted_replies.hpp). Oracle: a catalog that comes out is valid JSON that re-reads to itself; the
// reply reader never answers a result for a body that is not JSON.
#include <chrono>

#include "fuzz_check.hpp"
#include "json/writer.hpp"
#include "scripted_replies.hpp"
#include "symcon/catalog.hpp"
#include "symcon/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolven;
    const std::string_view input = fuzz::as_text(data, size);

    if (const auto result = symcon::symcon_reply_result(input, 1))
        fuzz::check(fuzz::is_json_text(input), "a result only from a reply the JSON grammar accepts");

    fuzz::ScriptedReplies replies(input);
    symcon::SymconClient client;
    client.deadline = std::chrono::steady_clock::now() + symcon::kCallDeadline;
    client.http = [&replies](std::string body)
        -> boost::asio::awaitable<Result<http::HttpReply, http::HttpError>> { co_return replies.answer(body); };
    const auto catalog = fuzz::run_task(symcon::symcon_import_catalog(client));
    if (catalog) {
        const std::string text = json::to_string(*catalog);
        const auto again = json::parse_value(text, 100000);
        fuzz::check(again && *again == *catalog, "the catalog is JSON that re-reads to itself");
    }
    return 0;
}
