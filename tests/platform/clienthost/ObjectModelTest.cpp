// The objects as the product binds them: by name, with the public ids, over the profile's store.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include "ClientFixture.h"
#include "KvxClientHost.h"
#include "KvxClientIds.h"

namespace KvxClientTest {
namespace {

using Korvex::Test::Arg;
using Korvex::Test::Missing;

VARIANT ByRef(long *value)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4 | VT_BYREF;
    V_I4REF(&v) = value;
    return v;
}

LateBound Inbox(const ClientFixture &f) { return f.Space().Object(L"GetDefaultFolder", {Arg(6)}); }

bool Answers(IDispatch *object, REFIID riid)
{
    IUnknown *unknown = nullptr;
    const bool yes = object && SUCCEEDED(object->QueryInterface(riid, reinterpret_cast<void **>(&unknown)));
    if (unknown) {
        unknown->Release();
    }
    return yes;
}

TEST(ClientObjects, EveryObjectAnswersItsIdsAndTheSharedMembers)
{
    ClientFixture f;
    LateBound explorer = f.App().Object(L"ActiveExplorer");
    LateBound inbox = Inbox(f);
    const struct {
        const char *name;
        LateBound object;
        const IID *id;
        long classId;
    } cases[] = {
        {"Application", f.App(), &IID_OlkApplication, 0},
        {"NameSpace", f.Space(), &IID_OlkNameSpace, 1},
        {"MAPIFolder", inbox, &IID_OlkMAPIFolder, 2},
        {"Folders", f.Space().Object(L"Folders"), &IID_OlkFolders, 15},
        {"Items", inbox.Object(L"Items"), &IID_OlkItems, 16},
        {"Explorers", f.App().Object(L"Explorers"), &IID_OlkExplorers, 60},
        {"Explorer", explorer, &IID_OlkExplorer, 34},
        {"Selection", explorer.Object(L"Selection"), &IID_OlkSelection, 74},
        {"Inspectors", f.App().Object(L"Inspectors"), &IID_OlkInspectors, 61},
        {"MailItem", f.Space().Object(L"GetItemFromID", {Arg(Hex(f.mail1).c_str())}), &IID_OlkMailItem, 43},
        {"AppointmentItem", f.Space().Object(L"GetItemFromID", {Arg(Hex(f.series).c_str())}), &IID_OlkAppointmentItem, 26},
        {"ContactItem", f.Space().Object(L"GetItemFromID", {Arg(Hex(f.contact).c_str())}), &IID_OlkContactItem, 40},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(c.object) << c.name;
        EXPECT_TRUE(Answers(c.object.Get(), *c.id)) << c.name;
        EXPECT_TRUE(Answers(c.object.Get(), IID_IDispatch)) << c.name;
        EXPECT_FALSE(Answers(c.object.Get(), IID_OlkTaskItem)) << c.name;
        EXPECT_EQ(c.classId, c.object.Long(L"Class")) << c.name;
        EXPECT_EQ(c.classId, c.object.Long(L"cLaSs")) << c.name;
        EXPECT_EQ(f.App().Get(), c.object.Object(L"Application").Get()) << c.name;
        EXPECT_EQ(f.Space().Get(), c.object.Object(L"Session").Get()) << c.name;
        // The shared ids are fixed; GetIDsOfNames answers them whatever the case.
        const struct {
            const wchar_t *name;
            DISPID id;
        } ids[] = {{L"application", 0xF000}, {L"PARENT", 0xF001}, {L"Class", 0xF00A}, {L"session", 0xF00B}};
        for (const auto &id : ids) {
            DISPID got = 0;
            LPOLESTR names[] = {const_cast<LPOLESTR>(id.name)};
            EXPECT_EQ(S_OK, c.object.Get()->GetIDsOfNames(IID_NULL, names, 1, 0, &got)) << c.name;
            EXPECT_EQ(id.id, got) << c.name;
        }
    }
    DISPID mapiObject = 0;
    LPOLESTR name[] = {const_cast<LPOLESTR>(L"mapiobject")};
    EXPECT_EQ(S_OK, f.Space().Get()->GetIDsOfNames(IID_NULL, name, 1, 0, &mapiObject));
    EXPECT_EQ(0xF100, mapiObject);
    EXPECT_EQ(S_OK, inbox.Get()->GetIDsOfNames(IID_NULL, name, 1, 0, &mapiObject));
    EXPECT_EQ(0xF100, mapiObject);
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"NoSuchMember")};
    EXPECT_EQ(DISP_E_UNKNOWNNAME, f.App().Get()->GetIDsOfNames(IID_NULL, unknown, 1, 0, &mapiObject));
    EXPECT_EQ(DISPID_UNKNOWN, mapiObject);
}

TEST(ClientObjects, DispatchArgumentsAndErrors)
{
    ClientFixture f;
    LateBound app = f.App();
    LateBound space = f.Space();
    long six = 6;
    const std::wstring inboxId = Hex(f.inbox);
    const struct {
        const char *name;
        LateBound target;
        const wchar_t *member;
        std::vector<VARIANT> args;
        WORD flags;
        HRESULT hr;
        UINT argError;  // ~0: not checked
        SCODE scode;    // for DISP_E_EXCEPTION
    } cases[] = {
        {"no argument for a required one", app, L"GetNamespace", {}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, ~0u, 0},
        {"one argument too many", app, L"GetNamespace", {Arg(L"MAPI"), Arg(1)}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, ~0u, 0},
        {"another namespace", app, L"GetNamespace", {Arg(L"Other")}, DISPATCH_METHOD, DISP_E_EXCEPTION, ~0u, E_INVALIDARG},
        {"a name in another case", app, L"GetNamespace", {Arg(L"mapi")}, DISPATCH_METHOD, S_OK, ~0u, 0},
        {"a method read as a property", app, L"Version", {}, DISPATCH_PROPERTYGET, S_OK, ~0u, 0},
        {"a property called as a method", app, L"Version", {}, DISPATCH_METHOD, S_OK, ~0u, 0},
        {"a read-only member put", app, L"Version", {Arg(L"1")}, DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND, ~0u, 0},
        {"a number as text", space, L"GetDefaultFolder", {Arg(L"6")}, DISPATCH_METHOD, S_OK, ~0u, 0},
        {"a number by reference", space, L"GetDefaultFolder", {ByRef(&six)}, DISPATCH_METHOD, S_OK, ~0u, 0},
        {"text that is no number", space, L"GetDefaultFolder", {Arg(L"inbox")}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0, 0},
        {"a second argument of the wrong type", space, L"GetFolderFromID", {Arg(inboxId.c_str()), Arg(static_cast<IDispatch *>(nullptr))},
         DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0, 0},
        {"a missing optional argument", space, L"GetFolderFromID", {Arg(inboxId.c_str()), Missing()}, DISPATCH_METHOD, S_OK, ~0u, 0},
        {"an unknown default folder", space, L"GetDefaultFolder", {Arg(77)}, DISPATCH_METHOD, DISP_E_EXCEPTION, ~0u, E_INVALIDARG},
        {"an entry id of odd length", space, L"GetFolderFromID", {Arg(L"ABC")}, DISPATCH_METHOD, DISP_E_EXCEPTION, ~0u, E_INVALIDARG},
        {"an entry id with other characters", space, L"GetFolderFromID", {Arg(L"00GG")}, DISPATCH_METHOD, DISP_E_EXCEPTION, ~0u, E_INVALIDARG},
        {"a store id with other characters", space, L"GetFolderFromID", {Arg(inboxId.c_str()), Arg(L"0x12")}, DISPATCH_METHOD, DISP_E_EXCEPTION, ~0u, E_INVALIDARG},
        {"explorer 0", app.Object(L"Explorers"), L"Item", {Arg(0)}, DISPATCH_METHOD, DISP_E_BADINDEX, ~0u, 0},
        {"explorer -1", app.Object(L"Explorers"), L"Item", {Arg(-1)}, DISPATCH_METHOD, DISP_E_BADINDEX, ~0u, 0},
        {"explorer Count+1", app.Object(L"Explorers"), L"Item", {Arg(2)}, DISPATCH_METHOD, DISP_E_BADINDEX, ~0u, 0},
        {"folder by position", space.Object(L"Folders"), L"Item", {Arg(1)}, DISPATCH_METHOD, S_OK, ~0u, 0},
        {"folder by name", space.Object(L"Folders"), L"Item", {Arg(L"client test store")}, DISPATCH_METHOD, S_OK, ~0u, 0},
        {"folder by an unknown name", space.Object(L"Folders"), L"Item", {Arg(L"Nowhere")}, DISPATCH_METHOD, DISP_E_BADINDEX, ~0u, 0},
        {"folder Count+1", space.Object(L"Folders"), L"Item", {Arg(2)}, DISPATCH_METHOD, DISP_E_BADINDEX, ~0u, 0},
        {"item 0", Inbox(f).Object(L"Items"), L"Item", {Arg(0)}, DISPATCH_METHOD, DISP_E_BADINDEX, ~0u, 0},
        {"item Count+1", Inbox(f).Object(L"Items"), L"Item", {Arg(5)}, DISPATCH_METHOD, DISP_E_BADINDEX, ~0u, 0},
        {"selected item of none", app.Object(L"ActiveExplorer").Object(L"Selection"), L"Item", {Arg(1)}, DISPATCH_METHOD,
         DISP_E_BADINDEX, ~0u, 0},
        {"inspector -1", app.Object(L"Inspectors"), L"Item", {Arg(-1)}, DISPATCH_METHOD, DISP_E_BADINDEX, ~0u, 0},
    };
    for (const auto &c : cases) {
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO exception{};
        UINT argError = ~0u;
        EXPECT_EQ(c.hr, c.target.Call(c.member, c.args, &result, c.flags, &exception, &argError)) << c.name;
        if (c.argError != ~0u) {
            EXPECT_EQ(c.argError, argError) << c.name;
        }
        if (c.hr == DISP_E_EXCEPTION) {
            EXPECT_EQ(c.scode, exception.scode) << c.name;
        }
        SysFreeString(exception.bstrSource);
        VariantClear(&result);
    }
    // Without EXCEPINFO a failing member answers its failure itself.
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(E_INVALIDARG, app.Call(L"GetNamespace", {Arg(L"Other")}, &result, DISPATCH_METHOD, nullptr));
    // Named arguments other than a put's value are refused.
    DISPID named = 1;
    VARIANT arg = Arg(L"MAPI");
    DISPPARAMS params{&arg, &named, 1, 1};
    DISPID id = 0;
    LPOLESTR name[] = {const_cast<LPOLESTR>(L"GetNamespace")};
    ASSERT_EQ(S_OK, app.Get()->GetIDsOfNames(IID_NULL, name, 1, 0, &id));
    EXPECT_EQ(DISP_E_NONAMEDARGS, app.Get()->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
    VariantClear(&arg);
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, app.Get()->Invoke(0x7777, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
}

TEST(ClientObjects, ApplicationAndNameSpace)
{
    ClientFixture f;
    EXPECT_EQ(L"16.0.0.0", f.App().Text(L"Version"));
    EXPECT_EQ(L"MAPI", f.Space().Text(L"Type"));
    EXPECT_EQ(f.App().Get(), f.Space().Object(L"Parent").Get());
    EXPECT_EQ(nullptr, f.App().Object(L"Parent").Get());
    EXPECT_EQ(1, f.App().Object(L"Explorers").Long(L"Count"));
    EXPECT_EQ(0, f.App().Object(L"Inspectors").Long(L"Count"));
    EXPECT_EQ(nullptr, f.App().Object(L"ActiveInspector").Get());
    EXPECT_EQ(f.App().Object(L"ActiveExplorer").Get(), f.App().Object(L"ActiveWindow").Get());
    // MAPIOBJECT is the session itself.
    ComPtr<IUnknown> session = f.Space().Unknown(L"MAPIOBJECT");
    IUnknown *identity = nullptr;
    ASSERT_EQ(S_OK, f.Session()->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)));
    EXPECT_EQ(identity, session.Get());
    identity->Release();
    EXPECT_FALSE(f.Space().Bool(L"Offline"));
    ASSERT_EQ(S_OK, f.Host().GoOffline());
    EXPECT_TRUE(f.Space().Bool(L"Offline"));
    ASSERT_EQ(S_OK, f.Host().GoOnline());
    EXPECT_FALSE(f.Space().Bool(L"Offline"));
}

TEST(ClientObjects, FoldersShowTheirPathsAndIds)
{
    ClientFixture f;
    LateBound roots = f.Space().Object(L"Folders");
    ASSERT_EQ(1, roots.Long(L"Count"));
    LateBound root = roots.Object(L"Item", {Arg(1)});
    EXPECT_EQ(ClientFixture::kStoreName, root.Text(L"Name"));
    EXPECT_EQ(f.Space().Get(), root.Object(L"Parent").Get());
    LateBound inbox = root.Object(L"Folders").Object(L"Item", {Arg(L"inbox")});
    ASSERT_TRUE(inbox);
    LateBound sub = inbox.Object(L"Folders").Object(L"Item", {Arg(1)});
    EXPECT_EQ(L"Sub", sub.Text(L"Name"));
    EXPECT_EQ(std::wstring(L"\\\\") + ClientFixture::kStoreName + L"\\Inbox\\Sub", sub.Text(L"FolderPath"));
    EXPECT_EQ(std::wstring(L"\\\\") + ClientFixture::kStoreName, root.Text(L"FolderPath"));
    EXPECT_EQ(Hex(f.sub), sub.Text(L"EntryID"));
    EXPECT_EQ(L"Inbox", sub.Object(L"Parent").Text(L"Name"));
    // StoreID's bytes open the store; the folder comes back by its ids.
    const std::wstring storeId = sub.Text(L"StoreID");
    ASSERT_FALSE(storeId.empty());
    Bytes bytes = FromHex(storeId);
    ComPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, f.Session()->OpenMsgStore(0, static_cast<ULONG>(bytes.size()), reinterpret_cast<LPENTRYID>(bytes.data()),
                                              nullptr, MAPI_BEST_ACCESS, store.Put()));
    LateBound again = f.Space().Object(L"GetFolderFromID", {Arg(sub.Text(L"EntryID").c_str()), Arg(storeId.c_str())});
    EXPECT_EQ(L"Sub", again.Text(L"Name"));
    // MAPIOBJECT is the folder, with its entry id.
    ComPtr<IUnknown> mapi = sub.Unknown(L"MAPIOBJECT");
    ComPtr<IMAPIFolder> folder;
    ASSERT_EQ(S_OK, mapi->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(folder.Put())));
    LPSPropValue id = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(folder.Get(), PR_ENTRYID, &id));
    EXPECT_EQ(f.sub, Bytes(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb));
    MAPIFreeBuffer(id);
    // Default item types from the container classes.
    const struct {
        long kind;
        long type;
    } defaults[] = {{6, 0}, {9, 1}, {10, 2}, {16, 0}};
    for (const auto &d : defaults) {
        EXPECT_EQ(d.type, f.Space().Object(L"GetDefaultFolder", {Arg(d.kind)}).Long(L"DefaultItemType")) << d.kind;
    }
    EXPECT_EQ(4, inbox.Object(L"Items").Long(L"Count"));
    EXPECT_EQ(L"First mail", inbox.Object(L"Items").Object(L"Item", {Arg(1)}).Text(L"Subject"));
}

TEST(ClientObjects, ItemsShowTheirState)
{
    ClientFixture f;
    const auto item = [&](const Bytes &id) { return f.Space().Object(L"GetItemFromID", {Arg(Hex(id).c_str())}); };
    const struct {
        const char *name;
        const Bytes &id;
        long downloadState;
        bool submitted;
        long sensitivity;
    } cases[] = {
        {"mail", f.mail1, 1, false, 0},
        {"header-only mail", f.headerOnly, 0, false, 0},
        {"submitted mail", f.submitted, 1, true, 0},
        {"private appointment", f.privateAppointment, 1, false, 2},
    };
    for (const auto &c : cases) {
        LateBound it = item(c.id);
        ASSERT_TRUE(it) << c.name;
        EXPECT_EQ(c.downloadState, it.Long(L"DownloadState")) << c.name;
        EXPECT_EQ(c.submitted, it.Bool(L"Submitted")) << c.name;
        EXPECT_EQ(c.sensitivity, it.Long(L"Sensitivity")) << c.name;
        EXPECT_EQ(Hex(c.id), it.Text(L"EntryID")) << c.name;
    }
    EXPECT_TRUE(item(f.series).Bool(L"IsRecurring"));
    EXPECT_FALSE(item(f.privateAppointment).Bool(L"IsRecurring"));
    EXPECT_EQ(L"IPM.Contact", item(f.contact).Text(L"MessageClass"));
    EXPECT_EQ(L"Contacts", item(f.contact).Object(L"Parent").Text(L"Name"));
    // A folder's id is no item.
    EXPECT_EQ(nullptr, f.Space().Object(L"GetItemFromID", {Arg(Hex(f.inbox).c_str())}).Get());

    // Categories: written by Save, read back as the client lists them.
    {
        LateBound mail = item(f.mail2);
        EXPECT_EQ(L"", mail.Text(L"Categories"));
        EXPECT_EQ(S_OK, mail.Put(L"Categories", Arg(L"Red, Blue ;Green")));
        EXPECT_EQ(L"Red, Blue, Green", mail.Text(L"Categories"));
        EXPECT_EQ(L"", item(f.mail2).Text(L"Categories"));  // not saved yet
        VARIANT none;
        VariantInit(&none);
        EXPECT_EQ(S_OK, mail.Call(L"Save", {}, &none));
    }
    EXPECT_EQ(L"Red, Blue, Green", item(f.mail2).Text(L"Categories"));

    // CreateItem(0): an unsaved mail of Drafts; released unsaved it leaves Drafts as it was.
    const ULONG before = f.ContentCount(f.drafts);
    {
        LateBound mail = f.App().Object(L"CreateItem", {Arg(0)});
        ASSERT_TRUE(mail);
        EXPECT_EQ(43, mail.Long(L"Class"));
        EXPECT_FALSE(mail.Bool(L"Sent"));
        EXPECT_EQ(S_OK, mail.Put(L"Categories", Arg(L"Red")));
        EXPECT_EQ(L"Red", mail.Text(L"Categories"));
        EXPECT_EQ(L"Drafts", mail.Object(L"Parent").Text(L"Name"));
    }
    EXPECT_EQ(before, f.ContentCount(f.drafts));
    {
        LateBound mail = f.App().Object(L"CreateItem", {Arg(0)});
        EXPECT_EQ(S_OK, mail.Put(L"Subject", Arg(L"Kept")));
        VARIANT none;
        VariantInit(&none);
        EXPECT_EQ(S_OK, mail.Call(L"Save", {}, &none));
        EXPECT_FALSE(mail.Text(L"EntryID").empty());
    }
    EXPECT_EQ(before + 1, f.ContentCount(f.drafts));
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    EXPECT_EQ(DISP_E_EXCEPTION, f.App().Call(L"CreateItem", {Arg(1)}, &result, DISPATCH_METHOD, &exception));
    SysFreeString(exception.bstrSource);
}

TEST(ClientObjects, AnOccurrenceIsAMessageOfItsOwnBelowItsSeries)
{
    ClientFixture f;
    LateBound explorer = f.App().Object(L"ActiveExplorer");
    FILETIME second = f.seriesStart;
    reinterpret_cast<ULARGE_INTEGER &>(second).QuadPart += 7ULL * 24 * 3600 * 10000000ULL;
    SBinary series{static_cast<ULONG>(f.series.size()), f.series.data()};
    ASSERT_EQ(S_OK, KvxClientSwitchFolder(explorer.Get(), static_cast<ULONG>(f.calendar.size()),
                                          reinterpret_cast<LPENTRYID>(f.calendar.data())));
    ASSERT_EQ(S_OK, KvxClientSelectOccurrence(explorer.Get(), &series, second));
    LateBound selection = explorer.Object(L"Selection");
    ASSERT_EQ(1, selection.Long(L"Count"));
    LateBound occurrence = selection.Object(L"Item", {Arg(1)});
    EXPECT_EQ(26, occurrence.Long(L"Class"));
    EXPECT_TRUE(occurrence.Bool(L"IsRecurring"));
    EXPECT_EQ(L"Weekly review", occurrence.Text(L"Subject"));
    ComPtr<IUnknown> own = occurrence.Unknown(L"MAPIOBJECT");
    ComPtr<IMessage> message;
    ASSERT_EQ(S_OK, own->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Put())));
    EXPECT_EQ(static_cast<ULONG>(PR_NULL), f.StoreOwnTag(message.Get()));
    LPSPropValue start = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(message.Get(), PR_START_DATE, &start));
    EXPECT_EQ(0, CompareFileTime(&second, &start->Value.ft));
    MAPIFreeBuffer(start);
    // The series has the store's own id.
    LateBound parent = occurrence.Object(L"Parent");
    EXPECT_EQ(Hex(f.series), parent.Text(L"EntryID"));
    ComPtr<IUnknown> seriesObject = parent.Unknown(L"MAPIOBJECT");
    ComPtr<IMAPIProp> seriesProp;
    ASSERT_EQ(S_OK, seriesObject->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(seriesProp.Put())));
    const ULONG tag = f.StoreOwnTag(seriesProp.Get());
    ASSERT_NE(static_cast<ULONG>(PR_NULL), tag);
    LPSPropValue value = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(seriesProp.Get(), tag, &value));
    EXPECT_EQ(4711, value->Value.l);
    MAPIFreeBuffer(value);
}

}  // namespace
}  // namespace KvxClientTest
