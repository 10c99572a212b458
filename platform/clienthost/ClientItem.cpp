#include "ClientItem.h"

#include <imessage.h>

#include "ClientFolder.h"
#include "Inspectors.h"
#include "MapiProps.h"
#include "common/StandInUi.h"

namespace KvxClient {

using KvxPlatform::HResultError;

namespace {

constexpr LONG kLidDownloadState = 0x8578;  // PSETID_Common: 1 while only the headers are here
constexpr LONG kLidRecurring = 0x8223;      // PSETID_Appointment
constexpr LONG kLidStart = 0x820D;
constexpr LONG kLidEnd = 0x820E;

bool HasClassPrefix(const std::wstring &messageClass, const wchar_t *prefix)
{
    const size_t length = wcslen(prefix);
    return messageClass.size() >= length &&
           CompareStringOrdinal(messageClass.c_str(), static_cast<int>(length), prefix, -1, TRUE) == CSTR_EQUAL &&
           (messageClass.size() == length || messageClass[length] == L'.');
}

std::wstring Trim(const std::wstring &text)
{
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

}  // namespace

const MemberList<ClientItem> &ClientItem::Members()
{
    static const MemberList<ClientItem> members = {
        {L"EntryID", 0, 0, 0, &ClientItem::EntryId},
        {L"MessageClass", 0, 0, 0, &ClientItem::MessageClass},
        {L"Subject", 0, 0, 0, &ClientItem::GetSubject, &ClientItem::PutSubject},
        {L"MAPIOBJECT", KvxDispMapiObject, 0, 0, &ClientItem::MapiObject},
        {L"Categories", 0, 0, 0, &ClientItem::GetCategories, &ClientItem::PutCategories},
        {L"Sensitivity", 0, 0, 0, &ClientItem::GetSensitivity, &ClientItem::PutSensitivity},
        {L"Submitted", 0, 0, 0, &ClientItem::Submitted},
        {L"Sent", 0, 0, 0, &ClientItem::Sent},
        {L"DownloadState", 0, 0, 0, &ClientItem::DownloadState},
        {L"IsRecurring", 0, 0, 0, &ClientItem::IsRecurring},
        {L"Save", 0, 0, 0, &ClientItem::SaveItem},
        {L"Close", 0, 1, 1, &ClientItem::Close},
        {L"Display", 0, 0, 1, &ClientItem::Display},
    };
    return members;
}

ClientItem::ClientItem(std::shared_ptr<ClientHost> host, ComPtr<IMsgStore> store, Bytes storeId, Bytes entryId)
    : DispatchObject(std::move(host)), m_store(std::move(store)), m_storeId(std::move(storeId)),
      m_entryId(std::move(entryId))
{
}

ClientItem::~ClientItem()
{
    m_message = {};
    if (m_storage) {
        CloseIMsgSession(m_storage);
    }
}

ComPtr<ClientItem> ClientItem::Make(std::shared_ptr<ClientHost> host, ComPtr<IMsgStore> store, Bytes storeId,
                                    Bytes entryId)
{
    return ComPtr<ClientItem>(new ClientItem(std::move(host), std::move(store), std::move(storeId),
                                             std::move(entryId)));
}

ComPtr<ClientItem> ClientItem::NewMail(std::shared_ptr<ClientHost> host)
{
    const Bytes storeId = host->DefaultStoreId();
    ComPtr<IMsgStore> store = host->Store(storeId);
    ULONG type = 0;
    ComPtr<IUnknown> object = OpenEntry(store.Get(), ClientFolder::DefaultFolderId(store.Get(), 16), &type);
    ComPtr<IMAPIFolder> drafts;
    HResultError::Check(object->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(drafts.Put())));
    ComPtr<ClientItem> item(new ClientItem(std::move(host), store, storeId, {}));
    HResultError::Check(drafts->CreateMessage(nullptr, 0, item->m_message.Put()));
    SPropValue values[2]{};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
    values[1].ulPropTag = PR_MESSAGE_FLAGS;
    values[1].Value.l = MSGFLAG_UNSENT | MSGFLAG_READ;
    HResultError::Check(item->m_message->SetProps(2, values, nullptr));
    item->m_sort = Sort::Mail;
    return item;
}

ComPtr<ClientItem> ClientItem::Occurrence(ClientItem *series, FILETIME start)
{
    IMessage *seriesMessage = series->Open();
    const ULONG seriesStart = series->Named(kPsetidAppointment, kLidStart, PT_SYSTIME);
    const ULONG seriesEnd = series->Named(kPsetidAppointment, kLidEnd, PT_SYSTIME);
    PropBuffer from = GetProp(seriesMessage, seriesStart);
    PropBuffer to = GetProp(seriesMessage, seriesEnd);
    ULONGLONG duration = 0;
    if (from && to) {
        const auto ticks = [](const FILETIME &t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        const ULONGLONG a = ticks(from->Value.ft);
        const ULONGLONG b = ticks(to->Value.ft);
        duration = b > a ? b - a : 0;
    }
    const ULONGLONG endTicks = ((static_cast<ULONGLONG>(start.dwHighDateTime) << 32) | start.dwLowDateTime) + duration;
    const FILETIME end{static_cast<DWORD>(endTicks), static_cast<DWORD>(endTicks >> 32)};

    ComPtr<ClientItem> item(new ClientItem(series->Host(), series->m_store, series->m_storeId, series->m_entryId));
    item->m_series = ComPtr<ClientItem>::Share(series);
    item->m_sort = Sort::Appointment;
    HResultError::Check(CreateILockBytesOnHGlobal(nullptr, TRUE, item->m_bytes.Put()));
    ComPtr<IStorage> storage;
    HResultError::Check(StgCreateDocfileOnILockBytes(
        item->m_bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.Put()));
    HResultError::Check(OpenIMsgSession(nullptr, 0, &item->m_storage));
    HResultError::Check(OpenIMsgOnIStg(item->m_storage, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                       MAPIGetDefaultMalloc(), nullptr, storage.Get(), nullptr, 0, 0,
                                       item->m_message.Put()));
    IMessage *message = item->m_message.Get();
    const std::wstring subject = series->Subject();
    SPropValue values[7]{};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Appointment");
    values[1].ulPropTag = PR_SUBJECT_W;
    values[1].Value.lpszW = const_cast<wchar_t *>(subject.c_str());
    values[2].ulPropTag = PR_START_DATE;
    values[2].Value.ft = start;
    values[3].ulPropTag = PR_END_DATE;
    values[3].Value.ft = end;
    values[4].ulPropTag = NamedTag(message, kPsetidAppointment, kLidStart, PT_SYSTIME, true);
    values[4].Value.ft = start;
    values[5].ulPropTag = NamedTag(message, kPsetidAppointment, kLidEnd, PT_SYSTIME, true);
    values[5].Value.ft = end;
    values[6].ulPropTag = NamedTag(message, kPsetidAppointment, kLidRecurring, PT_BOOLEAN, true);
    values[6].Value.b = TRUE;
    HResultError::Check(message->SetProps(7, values, nullptr));
    return item;
}

IMessage *ClientItem::Open()
{
    if (!m_message) {
        ULONG type = 0;
        ComPtr<IUnknown> object = OpenEntry(m_store.Get(), m_entryId, &type);
        if (type != MAPI_MESSAGE) {
            throw HResultError(MAPI_E_NOT_FOUND);
        }
        HResultError::Check(object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(m_message.Put())));
    }
    return m_message.Get();
}

ULONG ClientItem::Named(const GUID &set, LONG id, ULONG type) { return NamedTag(Open(), set, id, type); }

ClientItem::Sort ClientItem::ItemSort()
{
    if (m_sort == Sort::Unknown) {
        const std::wstring messageClass = TextProp(Open(), PR_MESSAGE_CLASS_W);
        static const struct {
            const wchar_t *prefix;
            Sort sort;
        } sorts[] = {{L"IPM.Note", Sort::Mail},           {L"IPM.Appointment", Sort::Appointment},
                     {L"IPM.Schedule.Meeting", Sort::Meeting}, {L"IPM.Task", Sort::Task},
                     {L"IPM.Contact", Sort::Contact},     {L"IPM.DistList", Sort::DistList},
                     {L"IPM.Activity", Sort::Journal}};
        m_sort = Sort::Plain;
        for (const auto &s : sorts) {
            if (HasClassPrefix(messageClass, s.prefix)) {
                m_sort = s.sort;
            }
        }
    }
    return m_sort;
}

long ClientItem::ClassId()
{
    switch (ItemSort()) {
    case Sort::Mail: return 43;         // olMail
    case Sort::Appointment: return 26;  // olAppointment
    case Sort::Meeting: return 53;      // olMeetingRequest
    case Sort::Task: return 48;         // olTask
    case Sort::Contact: return 40;      // olContact
    case Sort::DistList: return 69;     // olDistributionList
    case Sort::Journal: return 42;      // olJournal
    default: return 45;                 // olPost
    }
}

const wchar_t *ClientItem::Kind()
{
    // Another thread (a refused call) names the kind only when it is known already.
    if (!Host()->Running() || (m_sort == Sort::Unknown && !Host()->OnThread())) {
        return L"Item";
    }
    try {
        switch (ItemSort()) {
        case Sort::Mail: return L"MailItem";
        case Sort::Appointment: return L"AppointmentItem";
        case Sort::Meeting: return L"MeetingItem";
        case Sort::Task: return L"TaskItem";
        case Sort::Contact: return L"ContactItem";
        case Sort::DistList: return L"DistListItem";
        case Sort::Journal: return L"JournalItem";
        default: return L"PostItem";
        }
    } catch (...) {
        return L"Item";
    }
}

void *ClientItem::AnswerOther(REFIID riid)
{
    static const struct {
        Sort sort;
        const IID *id;
    } ids[] = {{Sort::Mail, &IID_OlkMailItem},         {Sort::Appointment, &IID_OlkAppointmentItem},
               {Sort::Meeting, &IID_OlkMeetingItem},   {Sort::Task, &IID_OlkTaskItem},
               {Sort::Contact, &IID_OlkContactItem},   {Sort::DistList, &IID_OlkDistListItem},
               {Sort::Journal, &IID_OlkJournalItem},   {Sort::Plain, &IID_OlkPostItem}};
    Sort sort = Sort::Unknown;
    try {
        sort = ItemSort();
    } catch (...) {
        return nullptr;
    }
    for (const auto &id : ids) {
        if (id.sort == sort && *id.id == riid) {
            return static_cast<IDispatch *>(this);
        }
    }
    return nullptr;
}

IDispatch *ClientItem::ParentObject()
{
    if (m_series) {
        return ComPtr<ClientItem>(m_series).Detach();
    }
    Bytes parent = BinaryProp(Open(), PR_PARENT_ENTRYID);
    if (parent.empty()) {
        return nullptr;
    }
    return ClientFolder::Make(Host(), m_store, m_storeId, std::move(parent)).Detach();
}

std::wstring ClientItem::Subject() { return TextProp(Open(), PR_SUBJECT_W); }

void ClientItem::Save()
{
    if (m_series) {
        throw HResultError(MAPI_E_NO_SUPPORT);  // an occurrence is saved through its series
    }
    HResultError::Check(Open()->SaveChanges(KEEP_OPEN_READWRITE));
    if (m_entryId.empty()) {
        m_entryId = BinaryProp(m_message.Get(), PR_ENTRYID);
    }
}

bool ClientItem::CloseWith(long mode, HWND owner)
{
    if (mode < 0 || mode > 2) {
        throw HResultError(E_INVALIDARG);
    }
    if (mode == 2) {
        const int answer = KvxPlatform::StandInUi::ShowMessageBox(owner, L"Do you want to save changes?",
                                                                  L"Microsoft Outlook", MB_YESNOCANCEL | MB_ICONWARNING);
        if (answer == IDCANCEL) {
            return false;
        }
        mode = answer == IDYES ? 0 : 1;
    }
    if (mode == 0) {
        Save();
    } else if (!m_entryId.empty() && !m_series) {
        m_message = {};  // the changes go; the next use opens the stored message again
    }
    return true;
}

void ClientItem::EntryId(DispCall &call)
{
    call.ReturnText(m_entryId.empty() ? std::wstring() : HexFromBytes(m_series ? m_entryId : BinaryProp(Open(), PR_ENTRYID)));
}

void ClientItem::MessageClass(DispCall &call) { call.ReturnText(TextProp(Open(), PR_MESSAGE_CLASS_W)); }
void ClientItem::GetSubject(DispCall &call) { call.ReturnText(Subject()); }

void ClientItem::PutSubject(DispCall &call)
{
    VARIANT text = call.PutValue(VT_BSTR);
    SPropValue value{};
    value.ulPropTag = PR_SUBJECT_W;
    value.Value.lpszW = V_BSTR(&text) ? V_BSTR(&text) : const_cast<wchar_t *>(L"");
    try {
        SetProp(Open(), value);
    } catch (...) {
        VariantClear(&text);
        throw;
    }
    VariantClear(&text);
}

void ClientItem::MapiObject(DispCall &call)
{
    IUnknown *message = nullptr;
    HResultError::Check(Open()->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&message)));
    call.ReturnUnknown(message);
}

void ClientItem::GetCategories(DispCall &call)
{
    const ULONG tag = NamedTag(Open(), kPsPublicStrings, L"Keywords", PT_MV_UNICODE);
    PropBuffer value = GetProp(m_message.Get(), tag);
    std::wstring text;
    if (value) {
        for (ULONG i = 0; i < value->Value.MVszW.cValues; ++i) {
            text += (i ? L", " : L"") + std::wstring(value->Value.MVszW.lppszW[i]);
        }
    }
    call.ReturnText(text);
}

void ClientItem::PutCategories(DispCall &call)
{
    VARIANT text = call.PutValue(VT_BSTR);
    const std::wstring all(V_BSTR(&text) ? V_BSTR(&text) : L"");
    VariantClear(&text);
    std::vector<std::wstring> names;
    size_t at = 0;
    while (at <= all.size()) {
        const size_t end = all.find_first_of(L",;", at);
        const std::wstring name = Trim(all.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
        if (!name.empty()) {
            names.push_back(name);
        }
        if (end == std::wstring::npos) {
            break;
        }
        at = end + 1;
    }
    const ULONG tag = NamedTag(Open(), kPsPublicStrings, L"Keywords", PT_MV_UNICODE, true);
    if (names.empty()) {
        SizedSPropTagArray(1, tags) = {1, {tag}};
        HResultError::Check(m_message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr));
        return;
    }
    std::vector<LPWSTR> pointers;
    for (std::wstring &name : names) {
        pointers.push_back(name.data());
    }
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.MVszW.cValues = static_cast<ULONG>(pointers.size());
    value.Value.MVszW.lppszW = pointers.data();
    SetProp(m_message.Get(), value);
}

void ClientItem::GetSensitivity(DispCall &call) { call.ReturnLong(LongProp(Open(), PR_SENSITIVITY, 0)); }

void ClientItem::PutSensitivity(DispCall &call)
{
    VARIANT number = call.PutValue(VT_I4);
    if (V_I4(&number) < 0 || V_I4(&number) > 3) {
        throw HResultError(E_INVALIDARG);
    }
    SPropValue value{};
    value.ulPropTag = PR_SENSITIVITY;
    value.Value.l = V_I4(&number);
    SetProp(Open(), value);
}

void ClientItem::Submitted(DispCall &call)
{
    call.ReturnBool((LongProp(Open(), PR_MESSAGE_FLAGS, 0) & MSGFLAG_SUBMIT) != 0);
}

void ClientItem::Sent(DispCall &call) { call.ReturnBool((LongProp(Open(), PR_MESSAGE_FLAGS, 0) & MSGFLAG_UNSENT) == 0); }

void ClientItem::DownloadState(DispCall &call)
{
    const ULONG tag = Named(kPsetidCommon, kLidDownloadState, PT_LONG);
    call.ReturnLong(tag != PR_NULL && LongProp(m_message.Get(), tag, 0) == 1 ? 0 : 1);  // olHeaderOnly, olFullItem
}

void ClientItem::IsRecurring(DispCall &call)
{
    const ULONG tag = Named(kPsetidAppointment, kLidRecurring, PT_BOOLEAN);
    call.ReturnBool(tag != PR_NULL && BoolProp(m_message.Get(), tag, false));
}

void ClientItem::SaveItem(DispCall &) { Save(); }

void ClientItem::Close(DispCall &call)
{
    if (ComPtr<IDispatch> inspector = Host()->InspectorList().Of(this)) {
        Host()->InspectorList().Close(inspector.Get(), call.Long(0));
        return;
    }
    CloseWith(call.Long(0), Host()->MainWindow());
}

void ClientItem::Display(DispCall &) { Host()->InspectorList().Open(this)->Activate(); }

}  // namespace KvxClient
