// Sync handlers over the synced store of a fresh test-server account: a delta or initial handler
// initialised on the store, its answer fed from bytes, and the store's folders, messages and id
// map read back. Answers are built from element texts inside a SyncResponse.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../Sync/DeltaSyncFixture.h"
#include "IdMap/IdMapper.h"
#include "Mapi/KorvexMailItemBase.h"
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"
#include "SaxHandlers/InitialSyncSAXHandler.h"
#include "Sync/SyncAnswer.h"

namespace Korvex::Test::ChangeTracking {

// A delta handler whose reference times a case sets.
class TestDeltaHandler : public Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler {
public:
    TestDeltaHandler(IMsgStore *store, Rpc::KorvexConnection *connection, const FILETIME *start, ULONG pass = 0)
        : DeltaSyncServerChangesSAXHandler(store, connection, 0, 0, 1, nullptr, start, pass)
    {
    }
    void SetAnswerDate(const FILETIME &date) { m_ftAnswerDate = date; }
    using DeltaSyncServerChangesSAXHandler::DeleteItem;
    using DeltaSyncServerChangesSAXHandler::DoesConflictingChangeRecordExist;
    using DeltaSyncServerChangesSAXHandler::MoveMessage;
    using DeltaSyncServerChangesSAXHandler::RemoveLocalChangeRecords;
};

// Holds one reference for the scope.
template <class T>
struct HandlerHold {
    explicit HandlerHold(T *h) : handler(h) { handler->AddRef(); }
    ~HandlerHold() { handler->Release(); }
    HandlerHold(const HandlerHold &) = delete;
    HandlerHold &operator=(const HandlerHold &) = delete;
    T *operator->() const { return handler; }
    T *handler;
};

inline std::string SyncEnvelope(const std::string &inner, const std::string &token = "900",
                                const std::string &extra = "")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>\r\n"
           "<SyncResponse xmlns=\"urn:korvexMail\" token=\"" +
           token + "\"" + extra + ">\r\n" + inner + "\r\n</SyncResponse></soap:Body></soap:Envelope>";
}

inline FILETIME FileTimeOf(long long ticks)
{
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    t.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
    return t;
}

constexpr long long kMinute = 60LL * 10000000LL;

class HandlerStoreTest : public DeltaSyncTest {
protected:
    void SetUp() override
    {
        DeltaSyncTest::SetUp();
        GetSystemTimeAsFileTime(&m_start);
    }
    Mapi::IdMapper *Mapper() { return m_context->GetIdMapper(); }
    // A new delta handler over the store (the applying pass unless said otherwise); hold it, then Init.
    TestDeltaHandler *NewDelta(ULONG pass = 0)
    {
        return new TestDeltaHandler(StoreP(), m_sync->GetConnection(), &m_start, pass);
    }
    void Init(Sync::SaxHandlers::SyncSAXHandler *handler)
    {
        ASSERT_EQ(S_OK, handler->Initialize());
        handler->SetComposer(m_sync);
    }
    // Parses the answer through the handler; its result.
    static HRESULT Feed(Sync::SaxHandlers::SyncSAXHandler *handler, const std::string &bytes)
    {
        Sync::SyncAnswer answer;
        EXPECT_EQ(S_OK, answer.Append(bytes.data(), static_cast<ULONG>(bytes.size())));
        return answer.Parse(handler, {});
    }
    // The revision stored on an object; "<none>" without one.
    std::wstring RevisionOf(IMAPIProp *object)
    {
        Mapi::KorvexMailItemBase item(object);
        const wchar_t *revision = item.ReplicationId();
        return revision ? revision : L"<none>";
    }
    void SetRevision(IMAPIProp *object, const wchar_t *revision)
    {
        Mapi::KorvexMailItemBase(object).ReplicationId(const_cast<wchar_t *>(revision));
    }
    // The object the id maps to; empty when none.
    ComPtr<IMAPIProp> Mapped(long id)
    {
        ULONG type = 0;
        IUnknown *object = nullptr;
        if (!Mapper()->Get(id, &type, &object) || !object) {
            return ComPtr<IMAPIProp>();
        }
        return ComPtr<IMAPIProp>(static_cast<IMAPIProp *>(object));
    }

    // The names of the folder's sub-folders.
    std::vector<std::wstring> SubFolderNames(IMAPIFolder *folder)
    {
        std::vector<std::wstring> names;
        ComPtr<IMAPITable> children;
        if (FAILED(folder->GetHierarchyTable(0, children.Put()))) {
            return names;
        }
        for (const Bytes &eid : P::EntryIds(children.Get())) {
            names.push_back(P::Text(P::OpenFolder(StoreP(), eid).Get(), PR_DISPLAY_NAME_W));
        }
        return names;
    }
    // The server id of the folder that holds the object; -1 without one.
    long ParentServerId(IMAPIProp *object)
    {
        const Bytes parent = P::Binary(object, PR_PARENT_ENTRYID);
        ComPtr<IMAPIFolder> folder = P::OpenFolder(StoreP(), parent);
        return folder ? P::Long(folder.Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)) : -1;
    }
    bool StoreFlag(NamedProps::PropIdx index)
    {
        const ULONG tag = Tag(index, PT_BOOLEAN);
        LPSPropValue value = nullptr;
        const bool set = SUCCEEDED(HrGetOneProp(StoreP(), tag, &value)) && value && value->ulPropTag == tag &&
                         value->Value.b;
        MAPIFreeBuffer(value);
        return set;
    }
    // Lines of any level whose text holds the fragment.
    size_t Logged(const std::wstring &fragment) const
    {
        size_t count = 0;
        for (const Util::LogLine &line : m_log->Lines()) {
            count += line.text.find(fragment) != std::wstring::npos ? 1 : 0;
        }
        return count;
    }

    FILETIME m_start{};
};

}  // namespace Korvex::Test::ChangeTracking
