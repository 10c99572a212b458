// Tests against stores of the personal-folders stand-in: MAPI's allocators handed to
// Korvex::Mapi::Memory as a host entry point does, stores opened in the test's folder, and the
// named-property tables released at the end of each test.
#pragma once

#include "PstFixture.h"

#include "Mapi/NamedProps.h"

#include <list>
#include <string>

namespace Korvex::Test {

using KvxPlatform::ComPtr;
using KvxPstTest::Buffer;

class StoreTest : public KvxPstTest::PstTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A store file of that name in the test's folder, logged on; owned by the fixture.
    IMsgStore *OpenStore(const wchar_t *file = L"store.kdb");
    // A store whose names are registered with the manager.
    IMsgStore *OpenRegisteredStore(const wchar_t *file = L"store.kdb");
    // A new saved message of the class in the folder.
    static ComPtr<IMessage> SavedMessage(IMAPIFolder *folder, const wchar_t *messageClass = L"IPM.Note");
    // A new embedded-message attachment of the parent; Save writes the message, then its attachment.
    struct Embedded {
        ComPtr<IAttach> attach;
        ComPtr<IMessage> message;
        void Save();
    };
    static Embedded AttachMessage(IMessage *parent, const wchar_t *messageClass, const wchar_t *displayName);
    // A by-value attachment with a file name and the bytes; photo marks it as a contact picture.
    static void AttachFile(IMessage *parent, const wchar_t *fileName, const std::string &bytes, bool photo = false);
    // The id the store gives the name, without creating it (0 when it has none).
    static ULONG StoreId(IMAPIProp *object, const MAPINAMEID &name);

    std::list<KvxPstTest::Logon> m_stores;
};

// A registered store with a "Contacts" folder and the store's named-property table.
class ContactStoreTest : public StoreTest {
protected:
    void SetUp() override;
    ULONG Named(Mapi::NamedProps::PropIdx index, ULONG type) const { return Mapi::NAMED_PROP(index, type, m_np); }
    // A new message of the class in the folder, not saved yet.
    ComPtr<IMessage> NewContact(const wchar_t *messageClass = L"IPM.Contact");
    static void SetLong(IMessage *message, ULONG tag, LONG number);

    IMsgStore *m_store = nullptr;
    ComPtr<IMAPIFolder> m_folder;
    Mapi::NamedProps *m_np = nullptr;
};

}  // namespace Korvex::Test
