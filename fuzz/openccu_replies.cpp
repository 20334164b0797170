// OpenCCU's JSON-RPC replies, read by the whole inventory against a scripted central (see
// scripted_replies.hpp). The first byte chooses a selection or none. Oracle: a catalog that comes out
// is valid JSON that re-reads to itself and stays within the catalog's size cap.
#include "fuzz_check.hpp"
#include "json/writer.hpp"
#include "openccu/client.hpp"
#include "openccu/inventory.hpp"
#include "scripted_replies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolven;
    if (size == 0) return 0;
    const std::string_view input = fuzz::as_text(data + 1, size - 1);

    (void)openccu::ccu_reply_result(input, 1, openccu::CcuMethod::ListDevices);

    std::optional<records::Selection> selection;
    if (data[0] & 1) {
        selection = records::Selection{{records::DeviceKey{"BidCos-RF", "NEQ0000001"}, records::DeviceKey{"HmIP-RF", "0001"}},
                                       {"1234", "5"}};
    }
    fuzz::ScriptedReplies replies(input);
    openccu::CcuClient client;
    client.http = [&replies](std::string body)
        -> boost::asio::awaitable<Result<http::HttpReply, http::HttpError>> { co_return replies.answer(body); };
    const auto catalog = fuzz::run_task(openccu::ccu_read_inventory(selection, client, "session-id"));
    if (catalog) {
        const std::string text = json::to_string(*catalog);
        fuzz::check(text.size() <= openccu::kMaxCatalogBytes, "the catalog within its cap");
        const auto again = json::parse_value(text, 100000);
        fuzz::check(again && *again == *catalog, "the catalog is JSON that re-reads to itself");
    }
    return 0;
}
