// What the benches of the store's folder and message objects share: a personal-folders store with
// its context, wrapped as the provider wraps it, folders and messages the server has, and timing.
//   return RunOverWrappedStore([](OpenedStore &s, Store::KorvexMsgStore *wrapped) { ... });
#pragma once

#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "ChangeStoreFixture.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/ObjectManager.h"
#include "TempDir.h"

namespace Korvex::Bench {

using namespace Korvex::Test::ChangeTracking;
using Clock = std::chrono::steady_clock;
using KvxPstTest::ComPtr;

// Microseconds per item since the start.
inline double Micros(Clock::time_point since, int count)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count() / count;
}

// The next server id of a folder or message.
inline long NextServerId()
{
    static long next = 1000;
    return ++next;
}

// Saves the object with the next server id.
inline void GiveServerId(IMsgStore *store, IMAPIProp *object)
{
    SPropValue id{};
    id.ulPropTag = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store)->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID,
                                                                                         PT_LONG);
    id.Value.l = NextServerId();
    object->SetProps(1, &id, nullptr);
    object->SaveChanges(KEEP_OPEN_READWRITE);
}

// A folder of the IPM subtree that the server has.
inline ComPtr<IMAPIFolder> ServerFolder(OpenedStore &s, const std::wstring &name)
{
    ComPtr<IMAPIFolder> folder = P::NewFolder(s.ipm.Get(), name);
    GiveServerId(s.Store(), folder.Get());
    return folder;
}

// A message of the folder that the server has, saved and left open.
inline ComPtr<IMessage> ServerMessage(IMsgStore *store, IMAPIFolder *folder, const std::wstring &subject)
{
    ComPtr<IMessage> m = P::NewMessage(folder);
    P::SetText(m.Get(), PR_MESSAGE_CLASS_W, L"IPM.Note");
    P::SetText(m.Get(), PR_SUBJECT_W, subject);
    GiveServerId(store, m.Get());
    return m;
}

// An object of the store opened through the wrapped store, as the client opens it.
template <class T>
ComPtr<T> OpenWrapped(Store::KorvexMsgStore *wrapped, const Bytes &eid)
{
    ComPtr<T> out;
    ULONG type = 0;
    wrapped->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<ENTRYID *>(const_cast<BYTE *>(eid.data())),
                       nullptr, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(out.Put()));
    return out;
}

// MAPI started, a new store opened and wrapped, the work run, everything closed; the process's
// exit code.
inline int RunOverWrappedStore(const std::function<void(OpenedStore &, Store::KorvexMsgStore *)> &work)
{
    if (!StartChangeMapi()) {
        std::printf("MAPI did not start\n");
        return 1;
    }
    int result = 0;
    {
        Korvex::Test::TempDir dir;
        OpenedStore s;
        if (!s.Open(dir.Path() / L"bench.kdb")) {
            std::printf("the store did not open\n");
            result = 1;
        } else {
            IMsgStore *inner = s.Store();
            inner->AddRef();
            IUnknown *out = nullptr;
            Store::ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &out, nullptr, false);
            auto *wrapped = static_cast<Store::KorvexMsgStore *>(static_cast<IMsgStore *>(out));
            work(s, wrapped);
            wrapped->Release();
        }
    }
    MAPIUninitialize();
    return result;
}

}  // namespace Korvex::Bench
