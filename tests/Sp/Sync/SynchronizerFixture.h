// A store of the stand-in with its context and a synchronizer over it, for the synchronizer's own
// operations: search, sync flags, housekeeping and the support operations.
#pragma once

#include <gtest/gtest.h>

#include <msxml2.h>

#include <string>

#include "ChangeStoreFixture.h"
#include "SupportDouble.h"
#include "IdMap/StoreRootFinder.h"
#include "Rpc/Dom.h"
#include "ScopedInterface.h"
#include "Sync/Synchronizer.h"

namespace Korvex::Test::ChangeTracking {

// The support object kept for the profile, as the logon keeps it: the guarded deletes (of search
// folders, for one) open the store through it.
inline void KeepStoreSupport(KvxPstTest::Logon &pst, IMsgStore *store)
{
    pst.support->openEntry = [store](ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG *type,
                                     LPUNKNOWN *out) -> HRESULT {
        if (iid && *iid == IID_IMsgStore) {
            store->AddRef();
            *out = store;
            *type = MAPI_STORE;
            return S_OK;
        }
        return store->OpenEntry(cb, id, iid, flags, type, out);
    };
    Rpc::UserSession::SetSupportObject(kProfile, pst.support);
}

class SynchronizerTest : public ChangeStoreTest {
protected:
    void SetUp() override
    {
        ChangeStoreTest::SetUp();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        SetUpSynchronizer();
    }
    void TearDown() override
    {
        TearDownSynchronizer();
        ChangeStoreTest::TearDown();
        CoUninitialize();
    }
    // The synchronizer of the case: a new one over the store unless a fixture has another.
    virtual void SetUpSynchronizer()
    {
        KeepSupport();
        NewSynchronizer();
    }
    virtual void TearDownSynchronizer()
    {
        DropSynchronizer();
        Rpc::UserSession::ReleaseSupportObject(kProfile);
    }
    void NewSynchronizer(const Mapi::ProfileParams *params = nullptr)
    {
        DropSynchronizer();
        m_sync = new Sync::Synchronizer(StoreP());
        m_sync->AddRef();
        Mapi::ProfileParams defaults;
        defaults.bPrimaryStore = TRUE;
        defaults.wsProfileName = kProfile;
        m_sync->InitSynchronizer(params ? *params : defaults);
    }
    void DropSynchronizer()
    {
        if (m_sync) {
            m_sync->Release();
            m_sync = nullptr;
        }
    }
    // The store closed and opened again from its file, with a new synchronizer.
    void ReopenStore()
    {
        DropSynchronizer();
        Rpc::UserSession::ReleaseSupportObject(kProfile);
        CloseStore();
        OpenStore(m_dir.Path() / L"changes.kdb");
        KeepSupport();
        NewSynchronizer();
    }

    void KeepSupport() { KeepStoreSupport(m_pst, StoreP()); }

    // The names of the folders under the store's search root.
    std::vector<std::wstring> SearchFolderNames()
    {
        std::vector<std::wstring> names;
        Util::ScopedInterface<IMAPIFolder> finder;
        if (FAILED(Mapi::GetStoreRootFinder(StoreP(), finder.Out())) || !finder) {
            return names;
        }
        ComPtr<IMAPITable> children;
        finder->GetHierarchyTable(0, children.Put());
        for (const Bytes &eid : P::EntryIds(children.Get())) {
            ComPtr<IMAPIFolder> child = P::OpenFolder(StoreP(), eid);
            names.push_back(P::Text(child.Get(), PR_DISPLAY_NAME_W));
        }
        return names;
    }

    // A document from the text, with the protocol's prefixes; null when it does not parse.
    static IXMLDOMDocument2 *Parse(const std::wstring &xml)
    {
        IXMLDOMDocument2 *document = nullptr;
        if (FAILED(Rpc::Dom::CreateDocument(&document)) || !document) {
            return nullptr;
        }
        VARIANT_BOOL parsed = VARIANT_FALSE;
        BSTR text = SysAllocString(xml.c_str());
        const HRESULT hr = document->loadXML(text, &parsed);
        SysFreeString(text);
        if (FAILED(hr) || parsed != VARIANT_TRUE || FAILED(Rpc::Dom::SetSelection(document))) {
            document->Release();
            return nullptr;
        }
        return document;
    }
    // The values of one attribute of the nodes a query selects, in document order.
    static std::vector<std::wstring> Attributes(IXMLDOMDocument2 *document, const wchar_t *query, const wchar_t *name)
    {
        std::vector<std::wstring> values;
        Util::ScopedInterface<IXMLDOMNodeList> nodes;
        BSTR text = SysAllocString(query);
        const HRESULT hr = document->selectNodes(text, nodes.Out());
        SysFreeString(text);
        if (FAILED(hr) || !nodes) {
            return values;
        }
        for (;;) {
            Util::ScopedInterface<IXMLDOMNode> node;
            if (nodes->nextNode(node.Out()) != S_OK || !node) {
                break;
            }
            Util::ScopedInterface<IXMLDOMElement> element;
            Rpc::Dom::AsElement(node.Get(), element.Out());
            VARIANT value;
            VariantInit(&value);
            BSTR attribute = SysAllocString(name);
            if (element && element->getAttribute(attribute, &value) == S_OK && value.vt == VT_BSTR) {
                values.emplace_back(value.bstrVal);
            } else {
                values.emplace_back(L"<none>");
            }
            SysFreeString(attribute);
            VariantClear(&value);
        }
        return values;
    }

    Sync::Synchronizer *m_sync = nullptr;
};

}  // namespace Korvex::Test::ChangeTracking
