// A message for RTFSync tests: property streams (OpenProperty with IID_IStream, written content
// lands on Commit) and SetProps for long, boolean and wide-string values. Everything else answers
// MAPI_E_NO_SUPPORT.
#pragma once

#include <windows.h>
#include <mapicode.h>
#include <mapidefs.h>
#include <mapiguid.h>

#include "PropStub.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KvxTest {

class FakeMessage : public Korvex::Test::PropStub<IMessage> {
public:
    struct Value {
        LONG number = 0;
        std::wstring text;
    };

    std::map<ULONG, std::vector<std::uint8_t>> streams;  // by property tag
    std::map<ULONG, Value> values;
    int commits = 0;
    int setPropsCalls = 0;
    HRESULT openFailure = S_OK;  // returned by every OpenProperty when set

    void SetBody(std::wstring_view body);
    std::wstring Body() const;
    void SetRtf(std::string_view rtf);  // stored compressed
    std::string Rtf() const;            // decompressed; "<corrupt>" when it does not decode

    FakeMessage() : PropStub(MAPI_E_NO_SUPPORT, {&IID_IMAPIProp, &IID_IMessage}) {}

    STDMETHODIMP OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                              LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override;
    // IMessage
    STDMETHODIMP GetAttachmentTable(ULONG, LPMAPITABLE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenAttach(ULONG, LPCIID, ULONG, LPATTACH *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CreateAttach(LPCIID, ULONG, ULONG *, LPATTACH *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DeleteAttach(ULONG, ULONG, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetRecipientTable(ULONG, LPMAPITABLE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ModifyRecipients(ULONG, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SubmitMessage(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetReadFlag(ULONG) override { return MAPI_E_NO_SUPPORT; }

};

}  // namespace KvxTest
