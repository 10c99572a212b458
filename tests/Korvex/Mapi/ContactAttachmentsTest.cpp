// Contacts forwarded inside mails of a store of the personal-folders stand-in, turned into vCard
// file attachments: the contact's own files move to the mail, its picture does not, and contacts
// inside attached mails are converted too.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <string>
#include <vector>

#include "Mapi/AttachmentHelpers.h"
#include "StoreTest.h"

namespace Korvex::Test {
namespace contact_attachments_test {

struct Row {
    LONG method;
    std::wstring fileName, mimeTag;
    std::string data;
    bool operator==(const Row &other) const
    {
        return method == other.method && fileName == other.fileName && mimeTag == other.mimeTag && data == other.data;
    }
};

std::ostream &operator<<(std::ostream &out, const Row &row)
{
    return out << row.method << " " << std::string(row.fileName.begin(), row.fileName.end()) << " "
               << std::string(row.mimeTag.begin(), row.mimeTag.end()) << " " << row.data.substr(0, 40);
}

class ContactAttachmentsTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_folder = NewFolder(Ipm(m_store).Get(), L"Outbox");
    }

    // The attachments in table order; a vCard's data is cut after its FN line.
    static std::vector<Row> Rows(IMessage *message)
    {
        std::vector<Row> rows;
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, message->GetAttachmentTable(MAPI_UNICODE, table.Put()));
        for (const ULONG number : Numbers(table.Get())) {
            ComPtr<IAttach> attach;
            EXPECT_EQ(S_OK, message->OpenAttach(number, nullptr, 0, attach.Put()));
            Row row{Long(attach.Get(), PR_ATTACH_METHOD), Text(attach.Get(), PR_ATTACH_FILENAME_W),
                    Text(attach.Get(), PR_ATTACH_MIME_TAG_W), KvxPstTest::Str(Binary(attach.Get(), PR_ATTACH_DATA_BIN))};
            const size_t fn = row.data.find("FN:");
            if (fn != std::string::npos) {
                row.data = row.data.substr(0, row.data.find("\r\n", fn) + 2);
            }
            rows.push_back(row);
        }
        return rows;
    }
    static std::vector<ULONG> Numbers(IMAPITable *table)
    {
        SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
        SRowSet *rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(table, reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows));
        std::vector<ULONG> numbers;
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            numbers.push_back(static_cast<ULONG>(rows->aRow[i].lpProps[0].Value.l));
        }
        FreeProws(rows);
        return numbers;
    }
    // A contact named Ann Doe with a file and a picture of its own.
    static void AttachContact(IMessage *parent)
    {
        Embedded contact = AttachMessage(parent, L"IPM.Contact", L"Ann Doe");
        SetText(contact.message.Get(), PR_DISPLAY_NAME_W, L"Ann Doe");
        SetText(contact.message.Get(), PR_BODY_W, L"Met at the fair");
        AttachFile(contact.message.Get(), L"cv.txt", "curriculum");
        AttachFile(contact.message.Get(), L"face.jpg", "picture", true);
        contact.Save();
    }

    IMsgStore *m_store = nullptr;
    ComPtr<IMAPIFolder> m_folder;
};

const std::string kCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Doe\r\n";

TEST_F(ContactAttachmentsTest, AForwardedContactBecomesAVCardAndLeavesItsFilesButNotItsPicture)
{
    ComPtr<IMessage> mail = SavedMessage(m_folder.Get());
    AttachFile(mail.Get(), L"own.txt", "mine");
    AttachContact(mail.Get());
    ASSERT_EQ(S_OK, mail->SaveChanges(KEEP_OPEN_READWRITE));

    ASSERT_EQ(S_OK, Mapi::ReplaceContactAttachments(mail.Get(), L"profile"));
    EXPECT_EQ((std::vector<Row>{{ATTACH_BY_VALUE, L"own.txt", L"<missing>", "mine"},
                                {ATTACH_BY_VALUE, L"Ann Doe.vcf", L"text/x-vcard", kCard},
                                {ATTACH_BY_VALUE, L"cv.txt", L"<missing>", "curriculum"}}),
              Rows(mail.Get()));
    ComPtr<IMessage> reopened = OpenMessage(m_store, EntryIdOf(mail.Get()));
    EXPECT_EQ(3u, Rows(reopened.Get()).size()) << "saved";
}

TEST_F(ContactAttachmentsTest, AContactInsideAnAttachedMailIsConvertedAndTheMailSaved)
{
    ComPtr<IMessage> mail = SavedMessage(m_folder.Get());
    Embedded inner = AttachMessage(mail.Get(), L"IPM.Note", L"Fwd: Ann");
    AttachContact(inner.message.Get());
    inner.Save();
    ASSERT_EQ(S_OK, mail->SaveChanges(KEEP_OPEN_READWRITE));
    inner = Embedded();

    ASSERT_EQ(S_OK, Mapi::ReplaceContactAttachments(mail.Get(), nullptr));
    ComPtr<IMessage> reopened = OpenMessage(m_store, EntryIdOf(mail.Get()));
    ComPtr<IAttach> attach;
    ASSERT_EQ(S_OK, reopened->OpenAttach(0, nullptr, 0, attach.Put()));
    ComPtr<IMessage> nested;
    ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                         reinterpret_cast<IUnknown **>(nested.Put())));
    EXPECT_EQ((std::vector<Row>{{ATTACH_BY_VALUE, L"Ann Doe.vcf", L"text/x-vcard", kCard},
                                {ATTACH_BY_VALUE, L"cv.txt", L"<missing>", "curriculum"}}),
              Rows(nested.Get()));

    // Nothing to replace: nothing changes.
    ComPtr<IMessage> plain = SavedMessage(m_folder.Get());
    EXPECT_EQ(S_OK, Mapi::ReplaceContactAttachments(plain.Get(), nullptr));
    EXPECT_TRUE(Rows(plain.Get()).empty());
}

}  // namespace contact_attachments_test
}  // namespace Korvex::Test
