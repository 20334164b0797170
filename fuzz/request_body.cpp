// The request-body step of every record. The first byte picks the record, the rest is the body.
// Oracle: a body the JSON grammar rejects never reads as a record; a body without a JSON content
// type is always 415; a refusal is 400, 413 or 422.
#include "fuzz_check.hpp"
#include "server/json_body.hpp"

namespace {

template <class T>
void read_as(std::string_view body) {
    using namespace tolven;
    const auto record = server::read_json_body<T>(std::string_view("application/json"), body);
    const auto missing_type = server::read_json_body<T>(std::nullopt, body);
    fuzz::check(!missing_type && missing_type.error().status == server::kUnsupportedMediaType,
                "a body without content type is 415");
    if (!record) {
        const auto status = record.error().status;
        fuzz::check(status == server::kBadRequest || status == server::kUnprocessableEntity ||
                        status == server::kPayloadTooLarge,
                    "a refused body is 400, 413 or 422");
        return;
    }
    fuzz::check(fuzz::is_json_text(body), "a record is read only from a body the JSON grammar accepts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolven::records;
    if (size == 0) return 0;
    const std::string_view body = tolven::fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: read_as<ConnectDeviceRequest>(body); break;
        case 1: read_as<DiscoveryRequest>(body); break;
        case 2: read_as<SymconRequest>(body); break;
        default: read_as<OpenccuRequest>(body); break;
    }
    return 0;
}
