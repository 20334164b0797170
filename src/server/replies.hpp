#pragma once
// The success reply of a handler: one record as compact JSON, status 200, "application/json".

#include <string>

#include "http/message.hpp"
#include "records/records.hpp"

namespace tolven::server {

template <class Record, class Write>
http::Response record_response(const Record& record, Write write) {
    std::string body = records::new_reply_buffer();
    write(body, record);
    return http::json_response(std::move(body));
}

}  // namespace tolven::server
