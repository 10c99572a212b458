// The property object behind the configuration sheet, over the configuration object: it answers
// the sheet's buttons (browse for a store folder, move and compact the store file, stop trusting
// and view the server certificate) through the CMapiControl it opens for each, tells which of them
// are enabled, keeps the two download check boxes consistent, and proves the settings against the
// server when OK or Apply saves. A button's control is refreshed on the sheet through the display
// table's row notification (ITableData::HrNotify with the row it found for the button).
//   CConfigProp *prop = new CConfigProp(window, config, tableData, provider, admin, pstInstance, malloc,
//                                       support, pstEntry, context);
//   prop->AddRef();
//   HRESULT hr = DoConfigPropsheet(support, window, tableWrapper, prop, 0);
//   bool saved = prop->Saved();
//   prop->Release();
#pragma once

#include <windows.h>
#include <mapispi.h>
#include <mapiutil.h>

#include <memory>
#include <string>

#include "CMapiControl.h"
#include "IMAPIControlContainer.h"
#include "ScopedRowSet.h"
#include "Wrappers/IMAPIPropWrapperImpl.h"

class CConfigProp : public Korvex::Config::Wrappers::IMAPIPropWrapperImpl, public IMAPIControlContainer {
public:
    // Adds a reference to config; the other objects are borrowed for the object's lifetime.
    CConfigProp(HWND owner, IMAPIProp *config, ITableData *tableData, IProfSect *providerSection,
                IProviderAdmin *admin, HINSTANCE pstInstance, LPMALLOC malloc, IMAPISupport *support,
                MSGSERVICEENTRY *pstEntry, ULONG context);
    ~CConfigProp() override;

    // IMAPIProp.
    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    // OK and Apply: the store folder checked, the settings proved against the server (nothing is
    // written when they are refused), then the configuration object saved.
    STDMETHODIMP SaveChanges(ULONG ulFlags) override;
    // IID_IMAPIControl gives a CMapiControl for the tag; everything else is the configuration object's.
    STDMETHODIMP OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                              LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override;

    // IMAPIControlContainer.
    STDMETHODIMP GetLastErrorEx(ULONG ulPropTag, HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP ActivateEx(ULONG ulPropTag, ULONG ulFlags, ULONG ulUIParam) override;
    STDMETHODIMP GetStateEx(ULONG ulPropTag, ULONG ulFlags, ULONG *lpulState) override;

    // Compacts the local store file through the PST service with the compaction support wrapper; the
    // PST service is shown its own identifier as PR_MDB_PROVIDER above Outlook 14, and the old value
    // is put back on every way out. Always S_OK.
    HRESULT OnCompact(HWND window);
    // The other buttons; each S_OK.
    HRESULT OnBrowse();
    HRESULT OnMove();
    HRESULT OnResetCertTrust();
    HRESULT OnViewCert();
    // The current store file cannot be opened for writing because another process shares it.
    bool IsKDBInUseByOutlook();

    // Set by DoConfigPropsheet while the sheet shows this object.
    void SetHookActive(bool active) { m_bHookActive = active; }
    bool EmailChanged() const { return m_bEmailChanged; }
    bool Saved() const { return m_bSaved; }

    // The folder OnBrowse keeps from a pick: the picked path (one trailing backslash dropped, a
    // drive root kept whole) when it differs from the current folder, else the current one.
    static std::wstring PickedFolder(const std::wstring &current, const std::wstring &picked);

private:
    // The kept display-table rows, in the order they are looked up.
    enum Row { kPathRow, kMoveRow, kTrustRow, kBrowseRow, kViewCertRow, kPreserveRow, kRowCount };

    void FindRows();
    void InitStorePlace();
    void InitMoveDisabled();
    void InitDownloadSettings();
    // The sheet reads the control of the row again.
    void Refresh(Row row);
    // The move-disabled flag from the path the configuration object would give the store now.
    void RecomputeMoveDisabled();
    // The sheet's window once the hook found it, else the owner, else the foreground window.
    HWND Owner(bool foregroundFallback) const;
    // A warning box, unless this is the BES edition without its user interface.
    void Warn(const wchar_t *text, const wchar_t *caption) const;
    bool ViewCertEnabled() const;
    // The trusted certificate, else the current connection's; the caller frees it.
    PCCERT_CONTEXT CurrentCertificate() const;
    std::wstring AccountName() const;
    void OnDownloadHeadersFirst(bool headersFirst);
    void SetLastErrorText(const wchar_t *key);

    HWND m_hwndOwner;
    ITableData *m_pTableData;
    IProfSect *m_pProviderSection;
    IProviderAdmin *m_pProviderAdmin;
    Korvex::Util::ScopedRowSet m_rows[kRowCount];
    bool m_bHookActive = false;
    ULONG m_ulPreserveWasChecked = 0;
    bool m_bEmailChanged = false;
    bool m_bSaved = false;
    bool m_bBrowseDisabled = false;
    bool m_bMoveDisabled = false;
    std::wstring m_wsCurrentStorePath;
    const wchar_t *m_pLastErrorText = nullptr;
    bool m_bHasLastError = false;
    HINSTANCE m_hPstInstance;
    LPMALLOC m_pMalloc;
    IMAPISupport *m_pSupport;
    MSGSERVICEENTRY *m_pPstServiceEntry;
    ULONG m_ulContext;
    // The e-mail address the object held when it was made.
    std::wstring m_wsEmailAtStart;
    // The controls' way back to this object, cleared when it goes.
    std::shared_ptr<MapiControlLink> m_link;
};
