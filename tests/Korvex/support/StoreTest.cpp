#include "StoreTest.h"

#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"

namespace Korvex::Test {

void StoreTest::SetUp()
{
    KvxPstTest::PstTest::SetUp();
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
}

void StoreTest::TearDown()
{
    Mapi::NamedPropsManager::Cleanup();
    m_stores.clear();
    KvxPstTest::PstTest::TearDown();
}

IMsgStore *StoreTest::OpenStore(const wchar_t *file)
{
    m_stores.push_back(KvxPstTest::Provider::Open(m_dir / file));
    EXPECT_EQ(S_OK, m_stores.back().hr);
    return m_stores.back().store.Get();
}

IMsgStore *StoreTest::OpenRegisteredStore(const wchar_t *file)
{
    IMsgStore *store = OpenStore(file);
    Mapi::NamedPropsManager::SetNamedProps(store);
    return store;
}

ComPtr<IMessage> StoreTest::SavedMessage(IMAPIFolder *folder, const wchar_t *messageClass)
{
    ComPtr<IMessage> message = NewMessage(folder);
    SPropValue value{};
    value.ulPropTag = PR_MESSAGE_CLASS_W;
    value.Value.lpszW = const_cast<wchar_t *>(messageClass);
    EXPECT_EQ(S_OK, message->SetProps(1, &value, nullptr));
    EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    return message;
}

ULONG StoreTest::StoreId(IMAPIProp *object, const MAPINAMEID &name)
{
    LPMAPINAMEID names[] = {const_cast<LPMAPINAMEID>(&name)};
    Buffer<SPropTagArray> tags;
    if (FAILED(object->GetIDsFromNames(1, names, 0, &tags)) || !tags || tags->cValues != 1 ||
        PROP_TYPE(tags->aulPropTag[0]) == PT_ERROR) {
        return 0;
    }
    return PROP_ID(tags->aulPropTag[0]);
}

}  // namespace Korvex::Test
