// The support object the PST service gets for a compaction run: its configuration sheet is never
// shown; DoConfigPropsheet presses the sheet's "Compact Now" button instead.
//   auto *support = new CCompactSupportWrapper(args.support);  // adds a reference
//   support->AddRef();
//   pst(instance, malloc, support, window, SERVICE_UI_ALWAYS, MSG_SERVICE_CONFIGURE, 0, nullptr, admin, nullptr);
#pragma once

#include "Wrappers/IMAPISupportWrapperImpl.h"

class CCompactSupportWrapper : public Korvex::Store::Wrappers::IMAPISupportWrapperImpl {
public:
    // The PST service's "Compact Now" control on its configuration object.
    static constexpr ULONG kCompactButton = PROP_TAG(PT_OBJECT, 0x66F4);

    explicit CCompactSupportWrapper(IMAPISupport *inner);
    ~CCompactSupportWrapper() override;

    // Always S_OK; the button is activated only while it is enabled.
    STDMETHODIMP DoConfigPropsheet(ULONG ulUIParam, ULONG ulFlags, LPTSTR lpszTitle, LPMAPITABLE lpDisplayTable,
                                   LPMAPIPROP lpConfigData, ULONG ulTopPage) override;
};
