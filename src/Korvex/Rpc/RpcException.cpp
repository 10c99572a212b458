#include "Rpc/RpcException.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace Korvex::Rpc {

RpcException::RpcException(const RpcException &)
{
}

RpcException &RpcException::operator=(const RpcException &)
{
    // The type of this object does not change, nor does its name.
    return *this;
}

RpcException::~RpcException() = default;

DWORD RpcException::ExcepNum(int) const
{
    return kCannotConnect;
}

const wchar_t *RpcException::ExcepText() const
{
    return L"";
}

BOOL RpcException::IsSSLExcep() const
{
    return FALSE;
}

const wchar_t *RpcException::ExcepType() const
{
    if (m_typeName.empty()) {
        const char *mangled = typeid(*this).name();
        int status = 0;
        char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        std::string qualified = status == 0 && demangled ? demangled : mangled;
        std::free(demangled);
        size_t colon = qualified.rfind(':');
        std::string name = colon == std::string::npos ? qualified : qualified.substr(colon + 1);
        m_typeName.assign(name.begin(), name.end());
    }
    return m_typeName.c_str();
}

}  // namespace Korvex::Rpc
