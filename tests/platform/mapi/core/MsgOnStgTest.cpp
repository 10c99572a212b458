// A message on a compound file: properties, recipients and attachments written and read back.
#include <gtest/gtest.h>

#include <imessage.h>
#include <mapitags.h>

#include "TableFixture.h"
#include "TempDir.h"

namespace {

using namespace KvxTest;

class MsgOnStgTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session)); }
    void TearDown() override { CloseIMsgSession(session); }

    ComOwner<IMessage> Open(const std::wstring &path, bool create)
    {
        IStorage *stg = nullptr;
        const DWORD mode = STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        HRESULT hr = create ? StgCreateDocfile(path.c_str(), mode | STGM_CREATE, 0, &stg)
                            : StgOpenStorage(path.c_str(), nullptr, mode, nullptr, 0, &stg);
        EXPECT_EQ(S_OK, hr);
        LPMESSAGE msg = nullptr;
        EXPECT_EQ(S_OK, OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                       MAPIGetDefaultMalloc(), nullptr, stg, nullptr, 0, MAPI_UNICODE, &msg));
        stg->Release();
        return ComOwner<IMessage>(msg);
    }

    void Write(IMessage *msg)
    {
        LPWSTR words[] = {const_cast<LPWSTR>(L"one"), const_cast<LPWSTR>(L"two")};
        const BYTE key[] = {0xDE, 0xAD, 0xBE, 0xEF};
        SPropValue props[] = {Unicode(0x0037, L"Quarterly report"), MvUnicode(0x6704, words, 2),
                              Binary(0x0FF9, key, 4), SysTime(0x0039, 0x01D0000012345678ULL), Long(0x0E07, 1)};
        ASSERT_EQ(S_OK, msg->SetProps(5, props, nullptr));

        LPADRLIST list = nullptr;
        MAPIAllocateBuffer(CbNewADRLIST(2), reinterpret_cast<void **>(&list));
        list->cEntries = 2;
        for (ULONG i = 0; i < 2; ++i) {
            LPSPropValue v = nullptr;
            MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<void **>(&v));
            v[0] = Unicode(0x3001, i == 0 ? L"Ann" : L"Bob");
            v[1] = Long(0x0C15, i == 0 ? MAPI_TO : MAPI_CC);
            list->aEntries[i] = {0, 2, v};
        }
        ASSERT_EQ(S_OK, msg->ModifyRecipients(0, list));
        FreePadrlist(list);

        ULONG num = 0;
        LPATTACH attach = nullptr;
        ASSERT_EQ(S_OK, msg->CreateAttach(nullptr, 0, &num, &attach));
        const BYTE data[] = {'h', 'i'};
        SPropValue aprops[] = {Long(0x3705, ATTACH_BY_VALUE), Unicode(0x3704, L"note.txt"), Binary(0x3701, data, 2)};
        ASSERT_EQ(S_OK, attach->SetProps(3, aprops, nullptr));
        ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
        attach->Release();
        ASSERT_EQ(S_OK, msg->SaveChanges(KEEP_OPEN_READWRITE));
    }

    void ExpectContents(IMessage *msg)
    {
        LPSPropValue v = nullptr;
        ASSERT_EQ(S_OK, HrGetOneProp(msg, PR_SUBJECT_W, &v));
        EXPECT_STREQ(L"Quarterly report", v->Value.lpszW);
        MAPIFreeBuffer(v);
        ASSERT_EQ(S_OK, HrGetOneProp(msg, PROP_TAG(PT_MV_UNICODE, 0x6704), &v));
        ASSERT_EQ(2u, v->Value.MVszW.cValues);
        EXPECT_STREQ(L"two", v->Value.MVszW.lppszW[1]);
        MAPIFreeBuffer(v);
        ASSERT_EQ(S_OK, HrGetOneProp(msg, PROP_TAG(PT_BINARY, 0x0FF9), &v));
        EXPECT_EQ(4u, v->Value.bin.cb);
        EXPECT_EQ(0xEF, v->Value.bin.lpb[3]);
        MAPIFreeBuffer(v);
        ASSERT_EQ(S_OK, HrGetOneProp(msg, PROP_TAG(PT_SYSTIME, 0x0039), &v));
        EXPECT_EQ(0x12345678u, v->Value.ft.dwLowDateTime);
        MAPIFreeBuffer(v);

        LPMAPITABLE table = nullptr;
        ASSERT_EQ(S_OK, msg->GetRecipientTable(MAPI_UNICODE, &table));
        SizedSPropTagArray(2, rcols) = {2, {PR_DISPLAY_NAME_W, PR_RECIPIENT_TYPE}};
        LPSRowSet rows = nullptr;
        ASSERT_EQ(S_OK, HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&rcols), nullptr, nullptr, 0, &rows));
        ASSERT_EQ(2u, rows->cRows);
        EXPECT_STREQ(L"Ann", rows->aRow[0].lpProps[0].Value.lpszW);
        EXPECT_EQ(MAPI_CC, rows->aRow[1].lpProps[1].Value.l);
        FreeProws(rows);
        table->Release();

        ASSERT_EQ(S_OK, msg->GetAttachmentTable(0, &table));
        SizedSPropTagArray(2, acols) = {2, {PR_ATTACH_NUM, PR_ATTACH_FILENAME_W}};
        ASSERT_EQ(S_OK, HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&acols), nullptr, nullptr, 0, &rows));
        ASSERT_EQ(1u, rows->cRows);
        EXPECT_STREQ(L"note.txt", rows->aRow[0].lpProps[1].Value.lpszW);
        const ULONG num = static_cast<ULONG>(rows->aRow[0].lpProps[0].Value.l);
        FreeProws(rows);
        table->Release();
        LPATTACH attach = nullptr;
        ASSERT_EQ(S_OK, msg->OpenAttach(num, nullptr, 0, &attach));
        ASSERT_EQ(S_OK, HrGetOneProp(attach, PR_ATTACH_DATA_BIN, &v));
        EXPECT_EQ(2u, v->Value.bin.cb);
        MAPIFreeBuffer(v);
        attach->Release();
    }

    LPMSGSESS session = nullptr;
    Korvex::Test::TempDir dir;
};

TEST_F(MsgOnStgTest, WrittenMessageReadsBackFromTheFile)
{
    const std::wstring path = (dir / L"message.msg").wstring();
    {
        auto msg = Open(path, true);
        Write(msg.get());
    }
    auto back = Open(path, false);
    ExpectContents(back.get());
}

TEST_F(MsgOnStgTest, CopyToCarriesRecipientsAndAttachmentsUnlessExcluded)
{
    auto source = Open((dir / L"a.msg").wstring(), true);
    Write(source.get());
    auto copy = Open((dir / L"b.msg").wstring(), true);
    ASSERT_EQ(S_OK, source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.get(), 0, nullptr));
    ExpectContents(copy.get());

    auto partial = Open((dir / L"c.msg").wstring(), true);
    SizedSPropTagArray(2, exclude) = {2, {PR_MESSAGE_RECIPIENTS, PR_SUBJECT_W}};
    ASSERT_EQ(S_OK, source->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&exclude), 0, nullptr, &IID_IMessage,
                                   partial.get(), 0, nullptr));
    EXPECT_FALSE(FPropExists(partial.get(), PR_SUBJECT_W));
    LPMAPITABLE table = nullptr;
    ASSERT_EQ(S_OK, partial->GetRecipientTable(0, &table));
    ULONG count = 9;
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(0u, count);
    table->Release();
    ASSERT_EQ(S_OK, partial->GetAttachmentTable(0, &table));
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(1u, count);
    table->Release();
}

TEST_F(MsgOnStgTest, RecipientsAreModifiedAndRemovedByRowId)
{
    auto msg = Open((dir / L"r.msg").wstring(), true);
    Write(msg.get());
    SPropValue modify[] = {Long(0x3000, 1), Unicode(0x3001, L"Bobby")};
    SizedADRLIST(1, mods) = {1, {{0, 2, modify}}};
    ASSERT_EQ(S_OK, msg->ModifyRecipients(MODRECIP_MODIFY, reinterpret_cast<LPADRLIST>(&mods)));
    SPropValue remove[] = {Long(0x3000, 0)};
    SizedADRLIST(1, removes) = {1, {{0, 1, remove}}};
    ASSERT_EQ(S_OK, msg->ModifyRecipients(MODRECIP_REMOVE, reinterpret_cast<LPADRLIST>(&removes)));
    LPMAPITABLE table = nullptr;
    ASSERT_EQ(S_OK, msg->GetRecipientTable(0, &table));
    SizedSPropTagArray(1, cols) = {1, {PR_DISPLAY_NAME_W}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
    ASSERT_EQ(1u, rows->cRows);
    EXPECT_STREQ(L"Bobby", rows->aRow[0].lpProps[0].Value.lpszW);
    FreeProws(rows);
    table->Release();
}

TEST_F(MsgOnStgTest, BadInput)
{
    LPMESSAGE msg = nullptr;
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                                       nullptr, nullptr, nullptr, nullptr, 0, 0, &msg));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, OpenIMsgSession(nullptr, 0, nullptr));
    auto m = Open((dir / L"x.msg").wstring(), true);
    EXPECT_EQ(MAPI_E_NOT_FOUND, m->OpenAttach(42, nullptr, 0, reinterpret_cast<LPATTACH *>(&msg)));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m->ModifyRecipients(0, nullptr));
    EXPECT_EQ(MAPI_E_UNKNOWN_FLAGS, m->SaveChanges(0x1000));
    CloseIMsgSession(nullptr);
}

}  // namespace
