#include "records/object_writer.hpp"
#include "records/records.hpp"

namespace tolven::records {

void serialize_session_info(std::string& out, const SessionInfo& session) {
    detail::ObjectWriter o(out);
    o.text("id", session.id);
    o.nullable_text("selectedDeviceId", session.selectedDeviceId);
    o.nullable_text("selectedSerial", session.selectedSerial);
    o.text("status", session.status);
    o.close();
}

void serialize_session_grant(std::string& out, const SessionGrant& grant) {
    detail::ObjectWriter o(out);
    o.text("token", grant.token);
    o.text("expiresAt", grant.expiresAt);
    o.text("bridgeVersion", grant.bridgeVersion);
    json::write_unsigned(o.key("protocolVersion"), grant.protocolVersion);
    o.close();
}

}  // namespace tolven::records
