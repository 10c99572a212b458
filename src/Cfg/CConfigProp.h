// The property object behind the configuration sheet, over the configuration object. Here: what
// a compaction run needs (the arguments of the service entry and OnCompact).
//   CConfigProp *prop = new CConfigProp(window, config, tableData, provider, admin, pstInstance, malloc,
//                                       support, pstEntry, context);
//   prop->AddRef();
//   HRESULT hr = prop->OnCompact(nullptr);
//   prop->Release();
#pragma once

#include <windows.h>
#include <mapispi.h>
#include <mapiutil.h>

#include "Wrappers/IMAPIPropWrapperImpl.h"

class CConfigProp : public Korvex::Config::Wrappers::IMAPIPropWrapperImpl {
public:
    // Adds a reference to config; the other objects are borrowed for the object's lifetime.
    CConfigProp(HWND owner, IMAPIProp *config, ITableData *tableData, IProfSect *providerSection,
                IProviderAdmin *admin, HINSTANCE pstInstance, LPMALLOC malloc, IMAPISupport *support,
                MSGSERVICEENTRY *pstEntry, ULONG context);
    ~CConfigProp() override;

    // Compacts the local store file through the PST service with the compaction support wrapper; the
    // PST service is shown its own identifier as PR_MDB_PROVIDER above Outlook 14, and the old value
    // is put back on every way out. Always S_OK.
    HRESULT OnCompact(HWND window);

    bool EmailChanged() const { return m_bEmailChanged; }
    bool Saved() const { return m_bSaved; }

private:
    HWND m_hwndOwner;
    ITableData *m_pTableData;
    IProfSect *m_pProviderSection;
    IProviderAdmin *m_pProviderAdmin;
    bool m_bEmailChanged = false;
    bool m_bSaved = false;
    HINSTANCE m_hPstInstance;
    LPMALLOC m_pMalloc;
    IMAPISupport *m_pSupport;
    MSGSERVICEENTRY *m_pPstServiceEntry;
    ULONG m_ulContext;
};
