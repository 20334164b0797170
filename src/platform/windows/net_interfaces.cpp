/*
 * Lists the IPv4 addresses of adapters that are up, are not loopback and allow multicast. One
 * system call fills a buffer with linked records, which are then walked and filtered.
 */
#include "platform/net_interfaces.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

namespace tolven::platform {

Result<std::vector<Ipv4Interface>> list_multicast_ipv4_interfaces() {
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // On overflow the call stores the needed size in size, and the next round grows the buffer to
    // it. Adapters may appear between two calls, so it tries up to four times.
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(AF_INET, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return fail("GetAdaptersAddresses failed with code " + std::to_string(rc));
    std::vector<Ipv4Interface> out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        if (a->Flags & IP_ADAPTER_NO_MULTICAST) continue;
        // An adapter with several addresses yields one entry for each, with the same name and
        // index.
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
            Ipv4Interface entry;
            entry.name = a->AdapterName ? a->AdapterName : "";
            entry.index = a->IfIndex;
            entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
            const unsigned prefix = u->OnLinkPrefixLength > 32 ? 32 : u->OnLinkPrefixLength;
            // A prefix of 24 shifts by 8 and gives 0xFFFFFF00, in host byte order like the
            // address. Zero is handled apart because shifting a 32-bit value by 32 is undefined.
            entry.netmask = prefix == 0 ? 0 : (0xFFFFFFFFu << (32 - prefix));
            out.push_back(std::move(entry));
        }
    }
    return out;
}

}  // namespace tolven::platform
