// The Release of the system's own store objects: the release that ends the object runs inside a
// log block of the class's name; every other release logs nothing.
//   STDMETHODIMP_(ULONG) Release() override
//   { return LoggedRelease(m_lRefCount, L"Korvex::Store::KorvexMessage::Release", IdText(),
//                          [this] { return IMessageWrapperImpl::Release(); }); }
#pragma once

#include <windows.h>

#include <string>

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"

namespace Korvex::Store {

template <class BaseRelease>
ULONG LoggedRelease(volatile LONG &count, const wchar_t *name, const std::wstring &idText, BaseRelease release)
{
    if (count == 1) {
        CLogBlock block(Util::LogBits::AreaMAPI, Util::LogBits::FnAPI, name, idText);
        return release();
    }
    return release();
}

}  // namespace Korvex::Store
