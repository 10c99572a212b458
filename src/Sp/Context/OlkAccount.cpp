#include "Context/OlkAccount.h"

#include <mapidefs.h>

#include "ScopedInterface.h"

namespace Korvex::Store {

OlkAccount::OlkAccount(IOlkAccount *account) : m_account(account)
{
    if (m_account) {
        m_account->AddRef();
    }
}

OlkAccount::~OlkAccount()
{
    if (m_account) {
        m_account->Release();
    }
}

HRESULT OlkAccount::MailAccounts(IOlkAccountManager *manager, std::vector<OlkAccount> &accounts)
{
    accounts.clear();
    if (!manager) {
        return E_INVALIDARG;
    }
    Util::ScopedInterface<IOlkEnum> enumerator;
    HRESULT hr = manager->EnumerateAccounts(&kClsidOlkMail, &kClsidOlkMapiAccount, 0, enumerator.Out());
    if (FAILED(hr) || !enumerator) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    for (;;) {
        IUnknown *next = nullptr;
        hr = enumerator->GetNext(&next);
        Util::ScopedInterface<IUnknown> held(next);
        if (hr == S_FALSE || FAILED(hr)) {
            return hr == S_FALSE ? S_OK : hr;
        }
        if (!next) {
            return S_OK;
        }
        IOlkAccount *account = nullptr;
        if (SUCCEEDED(next->QueryInterface(kIidOlkAccount, reinterpret_cast<void **>(&account))) && account) {
            accounts.emplace_back(account);
            account->Release();
        }
    }
}

template <class Read>
bool OlkAccount::ReadAs(DWORD tag, Read read) const
{
    if (!m_account) {
        return false;
    }
    OlkAccountVariant value{};
    if (FAILED(m_account->GetProp(tag, &value))) {
        return false;
    }
    BYTE *handedOut = value.dwType == PT_UNICODE ? reinterpret_cast<BYTE *>(value.Val.pwsz)
                      : value.dwType == PT_BINARY ? value.Val.bin.pb
                                                  : nullptr;
    const bool ok = value.dwType == PROP_TYPE(tag) && read(value);
    if (handedOut) {
        m_account->FreeMemory(handedOut);
    }
    return ok;
}

std::optional<std::wstring> OlkAccount::Text(DWORD tag) const
{
    std::optional<std::wstring> out;
    ReadAs(tag, [&](const OlkAccountVariant &value) {
        if (!value.Val.pwsz) {
            return false;
        }
        out = std::wstring(value.Val.pwsz);
        return true;
    });
    return out;
}

std::optional<std::vector<BYTE>> OlkAccount::Binary(DWORD tag) const
{
    std::optional<std::vector<BYTE>> out;
    ReadAs(tag, [&](const OlkAccountVariant &value) {
        if (value.Val.bin.cb && !value.Val.bin.pb) {
            return false;
        }
        out = std::vector<BYTE>(value.Val.bin.pb, value.Val.bin.pb + value.Val.bin.cb);
        return true;
    });
    return out;
}

std::optional<DWORD> OlkAccount::Long(DWORD tag) const
{
    std::optional<DWORD> out;
    ReadAs(tag, [&](const OlkAccountVariant &value) {
        out = value.Val.dw;
        return true;
    });
    return out;
}

HRESULT OlkAccount::SetText(DWORD tag, const std::wstring &value)
{
    OlkAccountVariant variant{};
    variant.dwType = PT_UNICODE;
    variant.Val.pwsz = const_cast<WCHAR *>(value.c_str());
    return m_account ? m_account->SetProp(tag, &variant) : E_POINTER;
}

HRESULT OlkAccount::SetBinary(DWORD tag, const void *data, DWORD size)
{
    OlkAccountVariant variant{};
    variant.dwType = PT_BINARY;
    variant.Val.bin.cb = size;
    variant.Val.bin.pb = static_cast<BYTE *>(const_cast<void *>(data));
    return m_account ? m_account->SetProp(tag, &variant) : E_POINTER;
}

HRESULT OlkAccount::SetLong(DWORD tag, DWORD value)
{
    OlkAccountVariant variant{};
    variant.dwType = PT_LONG;
    variant.Val.dw = value;
    return m_account ? m_account->SetProp(tag, &variant) : E_POINTER;
}

HRESULT OlkAccount::Save() { return m_account ? m_account->SaveChanges(0) : E_POINTER; }

}  // namespace Korvex::Store
