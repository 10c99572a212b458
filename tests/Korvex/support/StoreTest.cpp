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

void ContactStoreTest::SetUp()
{
    StoreTest::SetUp();
    m_store = OpenRegisteredStore();
    m_folder = NewFolder(Ipm(m_store).Get(), L"Contacts");
    m_np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store);
    ASSERT_NE(nullptr, m_np);
}

ComPtr<IMessage> ContactStoreTest::NewContact(const wchar_t *messageClass)
{
    ComPtr<IMessage> message = NewMessage(m_folder.Get());
    SetText(message.Get(), PR_MESSAGE_CLASS_W, messageClass);
    return message;
}

void ContactStoreTest::SetLong(IMessage *message, ULONG tag, LONG number)
{
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.l = number;
    Set(message, value);
}

void StoreTest::Embedded::Save()
{
    EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
}

StoreTest::Embedded StoreTest::AttachMessage(IMessage *parent, const wchar_t *messageClass, const wchar_t *displayName)
{
    Embedded embedded;
    ULONG number = 0;
    EXPECT_EQ(S_OK, parent->CreateAttach(nullptr, 0, &number, embedded.attach.Put()));
    SPropValue props[2] = {};
    props[0].ulPropTag = PR_ATTACH_METHOD;
    props[0].Value.l = ATTACH_EMBEDDED_MSG;
    props[1].ulPropTag = PR_DISPLAY_NAME_W;
    props[1].Value.lpszW = const_cast<wchar_t *>(displayName);
    EXPECT_EQ(S_OK, embedded.attach->SetProps(2, props, nullptr));
    EXPECT_EQ(S_OK, embedded.attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                                  reinterpret_cast<IUnknown **>(embedded.message.Put())));
    SPropValue value{};
    value.ulPropTag = PR_MESSAGE_CLASS_W;
    value.Value.lpszW = const_cast<wchar_t *>(messageClass);
    EXPECT_EQ(S_OK, embedded.message->SetProps(1, &value, nullptr));
    return embedded;
}

void StoreTest::AttachFile(IMessage *parent, const wchar_t *fileName, const std::string &bytes, bool photo)
{
    ComPtr<IAttach> attach;
    ULONG number = 0;
    EXPECT_EQ(S_OK, parent->CreateAttach(nullptr, 0, &number, attach.Put()));
    SPropValue props[4] = {};
    props[0].ulPropTag = PR_ATTACH_METHOD;
    props[0].Value.l = ATTACH_BY_VALUE;
    props[1].ulPropTag = PR_ATTACH_FILENAME_W;
    props[1].Value.lpszW = const_cast<wchar_t *>(fileName);
    props[2].ulPropTag = PR_ATTACH_DATA_BIN;
    props[2].Value.bin = SBinary{static_cast<ULONG>(bytes.size()), reinterpret_cast<BYTE *>(const_cast<char *>(bytes.data()))};
    props[3].ulPropTag = PROP_TAG(PT_BOOLEAN, 0x7FFF);  // PR_ATTACHMENT_CONTACTPHOTO
    props[3].Value.b = photo ? TRUE : FALSE;
    EXPECT_EQ(S_OK, attach->SetProps(4, props, nullptr));
    EXPECT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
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
