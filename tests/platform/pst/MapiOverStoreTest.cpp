// MAPI32's utilities over a personal-folders store: HrValidateIPMSubtree creating the standard
// folders, and store messages with attachments copied into and out of messages on storage.
#include "PstFixture.h"

#include <imessage.h>

namespace MapiOverStoreTest {

using KvxPlatform::ComPtr;
using KvxPstTest::PstTest;

// The tag under which the calendar folder's entry id is returned by Validate and stored on the
// root folder.
constexpr ULONG kAppointmentEntryId = PROP_TAG(PT_BINARY, 0x36D0);

// Opens a store for each test. The other helpers build and read messages with attachments, both in
// the store and on structured storage, so the same checks serve both sides.
class MapiOverStore : public PstTest {
protected:
    void SetUp() override
    {
        PstTest::SetUp();
        Open();
    }

    // A borrowed pointer: m_logon keeps the reference, so callers must not release it.
    IMsgStore *Store() { return m_logon.store.Get(); }

    // Lists the direct children only, as no CONVENIENT_DEPTH is passed.
    std::vector<std::wstring> IpmFolderNames()
    {
        ComPtr<IMAPIFolder> ipm = Ipm(Store());
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, ipm->GetHierarchyTable(MAPI_UNICODE, table.Put()));
        SizedSPropTagArray(1, cols) = {1, {PR_DISPLAY_NAME_W}};
        LPSRowSet rows = nullptr;
        std::vector<std::wstring> names;
        if (SUCCEEDED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows))) {
            for (ULONG i = 0; i < rows->cRows; ++i) {
                names.emplace_back(rows->aRow[i].lpProps[0].Value.lpszW);
            }
            FreeProws(rows);
        }
        // Sorted so that the comparison doesn't depend on the order in which the folders were
        // created.
        std::sort(names.begin(), names.end());
        return names;
    }

    // HrValidateIPMSubtree's values as tag -> entry id.
    std::map<ULONG, std::vector<BYTE>> Validate(ULONG flags)
    {
        ULONG count = 0;
        LPSPropValue values = nullptr;
        LPMAPIERROR error = nullptr;
        EXPECT_EQ(S_OK, HrValidateIPMSubtree(Store(), flags, &count, &values, &error));
        EXPECT_EQ(nullptr, error);
        // Keyed by tag, so tests don't depend on the order of the returned values. Looking up a
        // missing tag with [] gives an empty vector, which is what the emptiness checks rely on.
        std::map<ULONG, std::vector<BYTE>> out;
        for (ULONG i = 0; i < count; ++i) {
            // Copies the bytes, because the binary values point into memory that is freed with the
            // array below. This treats every returned value as binary.
            out[values[i].ulPropTag] = std::vector<BYTE>(values[i].Value.bin.lpb,
                                                         values[i].Value.bin.lpb + values[i].Value.bin.cb);
        }
        MAPIFreeBuffer(values);
        return out;
    }

    // Creates the file in the test's directory and opens an empty message on it. The caller
    // receives a reference to the storage through keep and must release it.
    ComPtr<IMessage> OnStorage(IStorage **keep)
    {
        EXPECT_EQ(S_OK, StgCreateDocfile((m_dir / L"copy.msg").wstring().c_str(),
                                         STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, keep));
        return Reopen(*keep);
    }

    // The message is given MAPI's own allocators, so what it returns can be freed with
    // MAPIFreeBuffer. The ComPtr takes over the reference returned in msg.
    static ComPtr<IMessage> Reopen(IStorage *storage)
    {
        LPMESSAGE msg = nullptr;
        EXPECT_EQ(S_OK, OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                       MAPIGetDefaultMalloc(), nullptr, storage, nullptr, 0, MAPI_UNICODE, &msg));
        return ComPtr<IMessage>(msg);
    }

    // The index is a position in the attachment table, which is then translated to the
    // attachment's number for OpenAttach. An index past the end gives an empty pointer, so callers
    // test the result.
    static ComPtr<IAttach> Attachment(IMessage *msg, ULONG index)
    {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, msg->GetAttachmentTable(0, table.Put()));
        SizedSPropTagArray(1, cols) = {1, {PR_ATTACH_NUM}};
        LPSRowSet rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
        ComPtr<IAttach> attach;
        if (rows && index < rows->cRows) {
            EXPECT_EQ(S_OK, msg->OpenAttach(rows->aRow[index].lpProps[0].Value.ul, nullptr, MAPI_MODIFY, attach.Put()));
        }
        FreeProws(rows);
        return attach;
    }

    static std::vector<BYTE> Data(IAttach *attach)
    {
        ComPtr<IStream> stream;
        EXPECT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_READ, 0,
                                             reinterpret_cast<LPUNKNOWN *>(stream.Put())));
        std::vector<BYTE> out;
        BYTE buffer[8192];
        ULONG read = 0;
        // Stops when a read fails or delivers nothing. At 8192 bytes a time, the 102400-byte
        // attachment takes 13 reads with data, if each fills the buffer, and one more that returns
        // 0.
        while (stream && SUCCEEDED(stream->Read(buffer, sizeof(buffer), &read)) && read) {
            out.insert(out.end(), buffer, buffer + read);
        }
        return out;
    }

    // Saves the attachment but not the message, so the caller must still save that. A failed
    // ASSERT here leaves just this helper; the test goes on with the failure recorded.
    static void AddFile(IMessage *msg, const std::vector<BYTE> &bytes)
    {
        ULONG num = 0;
        ComPtr<IAttach> attach;
        ASSERT_EQ(S_OK, msg->CreateAttach(nullptr, 0, &num, attach.Put()));
        SPropValue props[2]{};
        props[0].ulPropTag = PR_ATTACH_METHOD;
        props[0].Value.l = ATTACH_BY_VALUE;
        props[1].ulPropTag = PR_ATTACH_DATA_BIN;
        // The const_cast is needed because SBinary has a non-const pointer; SetProps only reads
        // the bytes.
        props[1].Value.bin = {static_cast<ULONG>(bytes.size()), const_cast<BYTE *>(bytes.data())};
        ASSERT_EQ(S_OK, attach->SetProps(2, props, nullptr));
        ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
    }

    // Flags of 0 open the embedded message for reading. The creating side in the test passes
    // MAPI_CREATE and MAPI_MODIFY itself.
    static ComPtr<IMessage> Embedded(IAttach *attach)
    {
        ComPtr<IMessage> msg;
        EXPECT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                             reinterpret_cast<LPUNKNOWN *>(msg.Put())));
        return msg;
    }
};

TEST_F(MapiOverStore, FullTreeRecreatesADeletedCalendarOnceAndReturnsItsEntryId)
{
    auto first = Validate(MAPI_FULL_IPM_TREE);
    for (ULONG tag : {PR_IPM_SUBTREE_ENTRYID, PR_IPM_OUTBOX_ENTRYID, PR_IPM_SENTMAIL_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID,
                      kAppointmentEntryId}) {
        EXPECT_FALSE(first[tag].empty()) << std::hex << tag;
    }
    const std::vector<std::wstring> all = {L"Calendar", L"Contacts", L"Deleted Items", L"Drafts", L"Inbox",
                                           L"Journal", L"Notes", L"Outbox", L"Sent Items", L"Tasks"};
    EXPECT_EQ(all, IpmFolderNames());
    // The store and the root folder name the folders where clients look for them.
    EXPECT_EQ(first[PR_IPM_SENTMAIL_ENTRYID], Binary(Store(), PR_IPM_SENTMAIL_ENTRYID));
    ULONG type = 0;
    ComPtr<IMAPIFolder> root;
    ASSERT_EQ(S_OK, Store()->OpenEntry(0, nullptr, &IID_IMAPIFolder, 0, &type, reinterpret_cast<LPUNKNOWN *>(root.Put())));
    EXPECT_EQ(first[kAppointmentEntryId], Binary(root.Get(), kAppointmentEntryId));

    ComPtr<IMAPIFolder> ipm = Ipm(Store());
    // A copy of the old id, needed after the deletion to show that the new calendar is a different
    // folder.
    std::vector<BYTE> calendar = first[kAppointmentEntryId];
    ASSERT_EQ(S_OK, ipm->DeleteFolder(KvxPstTest::Cb(calendar), KvxPstTest::Eid(calendar), 0, nullptr, DEL_FOLDERS | DEL_MESSAGES));
    // MAPI_FORCE_CREATE has the folders themselves checked, even though the first call left the
    // store marked as complete.
    auto second = Validate(MAPI_FULL_IPM_TREE | MAPI_FORCE_CREATE);
    EXPECT_FALSE(second[kAppointmentEntryId].empty());
    EXPECT_NE(calendar, second[kAppointmentEntryId]);
    EXPECT_TRUE(OpenFolder(Store(), second[kAppointmentEntryId]));
    // The root is opened again so that the id written by the second call is read, not one from the
    // earlier object.
    ASSERT_EQ(S_OK, Store()->OpenEntry(0, nullptr, &IID_IMAPIFolder, 0, &type, reinterpret_cast<LPUNKNOWN *>(root.Put())));
    EXPECT_EQ(Binary(root.Get(), kAppointmentEntryId), second[kAppointmentEntryId]);
    // Folders that were still there must keep their identity; just the deleted one gets a new id.
    EXPECT_EQ(first[PR_IPM_OUTBOX_ENTRYID], second[PR_IPM_OUTBOX_ENTRYID]);
    EXPECT_EQ(all, IpmFolderNames());

    // A further call creates nothing.
    EXPECT_EQ(second, Validate(MAPI_FULL_IPM_TREE));
    EXPECT_EQ(all, IpmFolderNames());
}

TEST_F(MapiOverStore, WithoutTheFullTreeOnlyTheMailFoldersAreMade)
{
    auto values = Validate(0);
    EXPECT_EQ(4u, values.size());
    EXPECT_EQ(0u, values.count(kAppointmentEntryId));
    EXPECT_EQ((std::vector<std::wstring>{L"Deleted Items", L"Inbox", L"Outbox", L"Sent Items"}), IpmFolderNames());
    // An undefined flag bit and a null store are refused with different errors.
    EXPECT_EQ(MAPI_E_UNKNOWN_FLAGS, HrValidateIPMSubtree(Store(), 0x10, nullptr, nullptr, nullptr));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, HrValidateIPMSubtree(nullptr, 0, nullptr, nullptr, nullptr));
}

TEST_F(MapiOverStore, CopyToMessageOnStorageKeepsAttachmentsAndEmbeddedMessage)
{
    std::vector<BYTE> large(100 * 1024);
    for (size_t i = 0; i < large.size(); ++i) {
        // The pattern repeats every 251 bytes, which doesn't line up with power-of-two blocks. A
        // block misplaced by 8192 bytes would be off by 8192 % 251 = 160 and so be noticed.
        large[i] = static_cast<BYTE>(i % 251);
    }
    const std::vector<BYTE> small = {'i', 'n', 'n', 'e', 'r'};
    ComPtr<IMAPIFolder> ipm = Ipm(Store());
    ComPtr<IMessage> source = NewMessage(ipm.Get());
    SetText(source.Get(), PR_SUBJECT_W, L"Outer");
    // Added first, so the file is row 0 of the attachment table and the embedded message row 1.
    // The checks below depend on this order.
    AddFile(source.Get(), large);
    {
        ULONG num = 0;
        ComPtr<IAttach> holder;
        ASSERT_EQ(S_OK, source->CreateAttach(nullptr, 0, &num, holder.Put()));
        SPropValue method{};
        method.ulPropTag = PR_ATTACH_METHOD;
        method.Value.l = ATTACH_EMBEDDED_MSG;
        // The method is set before the embedded message is created in the attachment's data
        // object.
        Set(holder.Get(), method);
        ComPtr<IMessage> inner;
        ASSERT_EQ(S_OK, holder->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                             reinterpret_cast<LPUNKNOWN *>(inner.Put())));
        SetText(inner.Get(), PR_SUBJECT_W, L"Inner");
        AddFile(inner.Get(), small);
        // Saved from the inside out: the inner message into its attachment, the attachment into
        // the outer message, and last the outer message into the store. Each save only reaches the
        // next level, so leaving one out would lose what lies below it.
        ASSERT_EQ(S_OK, inner->SaveChanges(KEEP_OPEN_READWRITE));
        ASSERT_EQ(S_OK, holder->SaveChanges(KEEP_OPEN_READWRITE));
    }
    ASSERT_EQ(S_OK, source->SaveChanges(KEEP_OPEN_READWRITE));

    IStorage *storage = nullptr;
    {
        // The block releases the copy before the storage is read again, so the checks see what was
        // saved and not the state of the open message.
        ComPtr<IMessage> copy = OnStorage(&storage);
        ASSERT_EQ(S_OK, source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr));
        ASSERT_EQ(S_OK, copy->SaveChanges(0));
    }
    ComPtr<IMessage> back = Reopen(storage);
    // Drops the test's own reference. The reopened message goes on using the storage through the
    // reference it holds.
    storage->Release();
    ASSERT_TRUE(back);
    EXPECT_EQ(L"Outer", Text(back.Get(), PR_SUBJECT_W));
    ComPtr<IAttach> file = Attachment(back.Get(), 0);
    ComPtr<IAttach> holder = Attachment(back.Get(), 1);
    ASSERT_TRUE(file && holder);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print 100 KB of bytes.
    EXPECT_TRUE(Data(file.Get()) == large);
    ComPtr<IMessage> inner = Embedded(holder.Get());
    ASSERT_TRUE(inner);
    EXPECT_EQ(L"Inner", Text(inner.Get(), PR_SUBJECT_W));
    ComPtr<IAttach> innerFile = Attachment(inner.Get(), 0);
    ASSERT_TRUE(innerFile);
    EXPECT_EQ(small, Data(innerFile.Get()));

    // And back out of it into a new store message.
    ComPtr<IMessage> again = NewMessage(ipm.Get());
    ASSERT_EQ(S_OK, back->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, again.Get(), 0, nullptr));
    ASSERT_EQ(S_OK, again->SaveChanges(KEEP_OPEN_READWRITE));
    // Opened anew by entry id, so the attachments are read from the store and not from the message
    // that was the target of the copy.
    ComPtr<IMessage> reread = OpenMessage(Store(), EntryIdOf(again.Get()));
    ASSERT_TRUE(reread);
    EXPECT_TRUE(Data(Attachment(reread.Get(), 0).Get()) == large);
    // The attachment is a temporary that ends with this statement; the embedded message is used
    // after it.
    ComPtr<IMessage> innerAgain = Embedded(Attachment(reread.Get(), 1).Get());
    ASSERT_TRUE(innerAgain);
    EXPECT_EQ(L"Inner", Text(innerAgain.Get(), PR_SUBJECT_W));
    EXPECT_EQ(small, Data(Attachment(innerAgain.Get(), 0).Get()));
}

}  // namespace MapiOverStoreTest
