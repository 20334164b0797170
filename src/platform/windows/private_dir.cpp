// One CreateDirectoryW with a protected ACL that grants access to the owner and the system only; it fails
// with ERROR_ALREADY_EXISTS for any existing entry.

#include <windows.h>
#include <sddl.h>

#include <system_error>

#include "platform/private_dir.hpp"
#include "platform/system_error.hpp"

namespace tolven::platform {
namespace {

std::string describe(DWORD error) {
    return system_error_message(std::error_code(static_cast<int>(error), std::system_category()));
}

}  // namespace

Status create_private_directory(const std::filesystem::path& path) {
    const std::wstring text = path.wstring();
    if (text.empty() || text.find(L'\0') != std::wstring::npos)
        return fail(describe(ERROR_INVALID_PARAMETER));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)",
                                                               SDDL_REVISION_1, &descriptor, nullptr))
        return fail(describe(::GetLastError()));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    const BOOL created = ::CreateDirectoryW(text.c_str(), &attributes);
    const DWORD error = created ? 0 : ::GetLastError();
    ::LocalFree(descriptor);
    if (!created) return fail(describe(error));
    return {};
}

}  // namespace tolven::platform
