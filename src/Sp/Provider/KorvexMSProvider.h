// The message store provider MAPI gets from the entry point: a wrapper of the personal-folders
// provider that also answers the fast-shutdown interface, keeps the stores it has opened (so a
// second logon to the same store finds the open one), lists the logon and store objects that
// belong to it, and records in each local store which product versions have opened it.
//   KorvexMSProvider *provider = new KorvexMSProvider(inner);  // takes over the inner reference
//   provider->AddRef();                                          // the one reference MAPI gets
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "MapiProviderShutdown.h"
#include "Provider/IMSProviderWrapperImpl.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Store {

// The provider identifier of an embedded store, at bytes 4 to 19 of its 68-byte entry ids.
inline constexpr GUID kEmbeddedStoreProvider = {0x10314ABE, 0x0B2A, 0x46DC, {0xB4, 0xB2, 0x49, 0x2A, 0xEB, 0xB3, 0x84, 0xCB}};
inline constexpr ULONG kEmbeddedStoreEntryIdSize = 68;

class KorvexMSProvider : public Wrappers::IMSProviderWrapperImpl, public IMAPIProviderShutdown {
public:
    explicit KorvexMSProvider(IMSProvider *inner);
    ~KorvexMSProvider() override;

    // IMSProvider
    STDMETHODIMP QueryInterface(REFIID riid, void **ppvObj) override;
    STDMETHODIMP_(ULONG) AddRef() override { return IMSProviderWrapperImpl::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Shutdown(ULONG *lpulFlags) override;
    STDMETHODIMP CompareStoreIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                 ULONG ulFlags, ULONG *lpulResult) override;

    // IMAPIProviderShutdown
    STDMETHODIMP QueryFastShutdown() override;
    STDMETHODIMP NotifyProcessShutdown() override;
    STDMETHODIMP DoFastShutdown() override;

    // The open store for the entry id (keyed by its wrapped form), or null.
    IMsgStore *GetOpenStore(ULONG cbEntryID, LPENTRYID lpEntryID, IMAPISupport *support, bool spooler);
    void AddOpenStore(IMsgStore *store, bool spooler);
    void RemoveOpenStore(IMAPIProp *store, bool spooler);
    size_t OpenStoreCount(bool spooler);

    // The identifying texts of the logon and store objects of this provider; the text stays owned
    // by its object. The list becoming empty releases the process's shared MAPI session.
    void AddToOpenProviderObjectsList(const wchar_t *idText);
    void RemoveFromOpenProviderObjectsList(const wchar_t *idText);

    // Set by a logon that may show dialogs.
    void SetUIEnabled(bool enabled) { m_bUIEnabled = enabled; }
    int InstanceNumber() const { return m_nInstance; }
    const wchar_t *IdentifyingText() const { return GetIdText(); }

    // The state dump of every provider of the process, with the contexts, wrappers and connections.
    static void DumpKVXState();
    static size_t OpenProviderCount();

    // Appends this build's version to the store's version history unless it is the last one there.
    static void UpdateKVXHistory(IMsgStore *store);
    // The version text of this build: four numbers separated by points.
    static const wchar_t *VersionText();
    // Names the calling thread "AVG     " when the anti-virus plug-in is on its stack (asked once
    // per thread); the answer.
    static bool DetectIsAVGThread();

private:
    using EntryIdKey = std::vector<BYTE>;
    using StoreMap = std::map<EntryIdKey, IMsgStore *>;

    IMsgStore *GetOpenStoreHelper(const EntryIdKey &key, bool spooler);
    void RemoveOpenStoreHelper(const EntryIdKey &key, bool spooler);
    void LogOpenStoreCounts();
    void LogOpenObjects();
    // The provider's shutdown of its part of the process (the last provider's tidies up).
    void MarkShutDown();
    IMAPIProviderShutdown *ShutdownInterface() { return static_cast<IMAPIProviderShutdown *>(this); }

    Util::CriticalSection m_csOpenStores;
    StoreMap m_openStores;
    Util::CriticalSection m_csOpenSpoolerStores;
    StoreMap m_openSpoolerStores;
    Util::CriticalSection m_csOpenObjects;
    std::list<const wchar_t *> m_openObjects;
    bool m_bUIEnabled = false;
    int m_nInstance = 0;
    bool m_bShutDown = false;
};

}  // namespace Korvex::Store
