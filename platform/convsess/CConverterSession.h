// The converter session object: the settings its setters store and MIMEToMAPI over MimeToMapi.
#pragma once

#include "KvxConverterSession.h"

#include "common/ComObject.h"
#include "common/ComPtr.h"

namespace KvxConvSess {

// What the setters stored, for the conversions that use them.
struct SessionSettings {
    ENCODINGTYPE encoding = IET_UNKNOWN;
    bool wrapText = false;
    ULONG wrapWidth = 0;
    MIMESAVETYPE saveFormat = SAVE_RFC1521;
    bool applyCharset = false;
    HCHARSET charset = nullptr;
    CSETAPPLYTYPE charsetApply = CSET_APPLY_UNTAGGED;
};

class CConverterSession final : public KvxPlatform::ComObject<CConverterSession, IConverterSession> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IConverterSession; }

    CConverterSession();

    STDMETHODIMP SetAdrBook(LPADRBOOK pab) override;
    STDMETHODIMP SetEncoding(ENCODINGTYPE et) override;
    STDMETHODIMP PlaceHolder1() override { return E_NOTIMPL; }
    STDMETHODIMP MIMEToMAPI(LPSTREAM pstm, LPMESSAGE pmsg, LPCSTR pszSrcSrv, ULONG ulFlags) override;
    STDMETHODIMP MAPIToMIMEStm(LPMESSAGE pmsg, LPSTREAM pstm, ULONG ulFlags) override;
    STDMETHODIMP PlaceHolder2() override { return E_NOTIMPL; }
    STDMETHODIMP PlaceHolder3() override { return E_NOTIMPL; }
    STDMETHODIMP PlaceHolder4() override { return E_NOTIMPL; }
    STDMETHODIMP SetTextWrapping(BOOL fWrapText, ULONG ulWrapWidth) override;
    STDMETHODIMP SetSaveFormat(MIMESAVETYPE mstSaveFormat) override;
    STDMETHODIMP PlaceHolder5() override { return E_NOTIMPL; }
    STDMETHODIMP SetCharset(BOOL fApply, HCHARSET hcharset, CSETAPPLYTYPE csetapplytype) override;

    const SessionSettings &Settings() const { return m_settings; }
    IAddrBook *AddressBook() const { return m_book.Get(); }

private:
    ~CConverterSession() override;

    KvxPlatform::ComPtr<IAddrBook> m_book;
    SessionSettings m_settings;
};

}  // namespace KvxConvSess
