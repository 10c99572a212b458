// The private management interface of a Korvex store: a MAPI client that has the store open asks
// it for IID_IKorvexManageStore to start a sync of that store or to ask whether one is running.
//   IKorvexManageStore *manage = nullptr;
//   if (SUCCEEDED(store->QueryInterface(IID_IKorvexManageStore, reinterpret_cast<void **>(&manage)))) {
//       manage->Sync();
//       manage->Release();
//   }
#pragma once

#include <windows.h>
#include <unknwn.h>

// {B0AAFF42-64A4-4EC3-A950-A0D30C66E1DB}
inline constexpr IID IID_IKorvexManageStore = {0xB0AAFF42, 0x64A4, 0x4EC3, {0xA9, 0x50, 0xA0, 0xD3, 0x0C, 0x66, 0xE1, 0xDB}};

struct IKorvexManageStore : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Sync() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSyncInProgress(BYTE *inProgress) = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IKorvexManageStore, 0xB0AAFF42, 0x64A4, 0x4EC3, 0xA9, 0x50, 0xA0, 0xD3, 0x0C, 0x66, 0xE1, 0xDB)
#endif
