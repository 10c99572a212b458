#include "GalTestKit.h"

#include <mapiguid.h>

#include <cstring>

#include "Mapi/ProfileParams.h"
#include "Provider/GalDirectory.h"
#include "Rpc/UserSession.h"

namespace Korvex::Test::Gal {

namespace {

constexpr IID kIidTableData = {0x00020316, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

std::string Narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

}  // namespace

void Fill(SPropValue &out, const Value &value, void *parent)
{
    out.ulPropTag = value.tag;
    out.dwAlignPad = 0;
    switch (PROP_TYPE(value.tag)) {
    case PT_UNICODE:
        MAPIAllocateMore(static_cast<ULONG>((value.text.size() + 1) * sizeof(wchar_t)), parent,
                         reinterpret_cast<void **>(&out.Value.lpszW));
        std::memcpy(out.Value.lpszW, value.text.c_str(), (value.text.size() + 1) * sizeof(wchar_t));
        break;
    case PT_STRING8: {
        const std::string narrow = Narrow(value.text);
        MAPIAllocateMore(static_cast<ULONG>(narrow.size() + 1), parent, reinterpret_cast<void **>(&out.Value.lpszA));
        std::memcpy(out.Value.lpszA, narrow.c_str(), narrow.size() + 1);
        break;
    }
    case PT_BINARY:
        out.Value.bin.cb = static_cast<ULONG>(value.bytes.size());
        MAPIAllocateMore(static_cast<ULONG>(value.bytes.size() + 1), parent, reinterpret_cast<void **>(&out.Value.bin.lpb));
        if (!value.bytes.empty()) {
            std::memcpy(out.Value.bin.lpb, value.bytes.data(), value.bytes.size());
        }
        break;
    case PT_BOOLEAN:
        out.Value.b = static_cast<unsigned short>(value.number);
        break;
    default:
        out.Value.l = value.number;
        break;
    }
}

RowTable::RowTable(std::vector<ULONG> columns) : m_columns(std::move(columns))
{
    m_columns.insert(m_columns.begin(), PR_INSTANCE_KEY);
    std::vector<ULONG> array(m_columns);
    array.insert(array.begin(), static_cast<ULONG>(m_columns.size()));
    CreateTable(&kIidTableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, TBLTYPE_DYNAMIC,
                PR_INSTANCE_KEY, reinterpret_cast<LPSPropTagArray>(array.data()), &m_data);
}

RowTable::~RowTable()
{
    if (m_data) {
        m_data->Release();
    }
}

void RowTable::Add(const std::vector<Value> &values)
{
    SPropValue *props = nullptr;
    MAPIAllocateBuffer(static_cast<ULONG>((values.size() + 1) * sizeof(SPropValue)), reinterpret_cast<void **>(&props));
    const ULONG key = m_next++;
    Fill(props[0], Value::Bytes(PR_INSTANCE_KEY, std::vector<BYTE>(reinterpret_cast<const BYTE *>(&key),
                                                                   reinterpret_cast<const BYTE *>(&key) + sizeof(key))),
         props);
    for (size_t i = 0; i < values.size(); ++i) {
        Fill(props[i + 1], values[i], props);
    }
    SRow row{0, static_cast<ULONG>(values.size() + 1), props};
    m_data->HrModifyRow(&row);
    MAPIFreeBuffer(props);
}

IMAPITable *RowTable::View()
{
    IMAPITable *view = nullptr;
    m_data->HrGetView(nullptr, nullptr, 0, &view);
    std::vector<ULONG> array(m_columns);
    array.insert(array.begin(), static_cast<ULONG>(m_columns.size()));
    view->SetColumns(reinterpret_cast<LPSPropTagArray>(array.data()), 0);
    return view;
}

ContainerStub::ContainerStub(std::vector<Value> values, RowTable *contents, RowTable *hierarchy)
    : PropStub(S_OK, {&IID_IABContainer, &IID_IMAPIContainer, &IID_IMAPIProp}), m_values(std::move(values)),
      m_contents(contents), m_hierarchy(hierarchy)
{
}

STDMETHODIMP ContainerStub::GetProps(LPSPropTagArray tags, ULONG, ULONG *count, LPSPropValue *values)
{
    if (!tags) {
        return MAPI_E_NO_SUPPORT;
    }
    MAPIAllocateBuffer(static_cast<ULONG>(tags->cValues * sizeof(SPropValue) + 1), reinterpret_cast<void **>(values));
    bool missing = false;
    for (ULONG i = 0; i < tags->cValues; ++i) {
        SPropValue &out = (*values)[i];
        out.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tags->aulPropTag[i]));
        out.Value.err = MAPI_E_NOT_FOUND;
        for (const Value &value : m_values) {
            if (value.tag == tags->aulPropTag[i]) {
                Fill(out, value, *values);
            }
        }
        missing = missing || PROP_TYPE(out.ulPropTag) == PT_ERROR;
    }
    *count = tags->cValues;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

STDMETHODIMP ContainerStub::GetContentsTable(ULONG, LPMAPITABLE *table)
{
    *table = nullptr;
    if (FAILED(contentsResult)) {
        return contentsResult;
    }
    *table = m_contents ? m_contents->View() : nullptr;
    return *table ? S_OK : MAPI_E_NO_SUPPORT;
}

STDMETHODIMP ContainerStub::GetHierarchyTable(ULONG, LPMAPITABLE *table)
{
    *table = m_hierarchy ? m_hierarchy->View() : nullptr;
    return *table ? S_OK : MAPI_E_NO_SUPPORT;
}

STDMETHODIMP MailUserStub::GetProps(LPSPropTagArray tags, ULONG, ULONG *count, LPSPropValue *values)
{
    if (!tags) {
        askedNull = true;
        *count = 0;
        *values = nullptr;
        return failWith;
    }
    asked.emplace_back(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    if (FAILED(failWith)) {
        return failWith;
    }
    MAPIAllocateBuffer(static_cast<ULONG>(tags->cValues * sizeof(SPropValue) + 1), reinterpret_cast<void **>(values));
    bool missing = false;
    for (ULONG i = 0; i < tags->cValues; ++i) {
        const ULONG tag = tags->aulPropTag[i];
        SPropValue &out = (*values)[i];
        out.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
        out.Value.err = MAPI_E_NOT_FOUND;
        for (const Value &value : m_values) {
            if (tag != PR_NULL && PROP_ID(value.tag) == PROP_ID(tag)) {
                const bool text = PROP_TYPE(value.tag) == PT_UNICODE;
                const bool askedText = PROP_TYPE(tag) == PT_UNICODE || PROP_TYPE(tag) == PT_STRING8;
                Value converted = value;
                if (text && askedText) {
                    converted.tag = tag;
                }
                Fill(out, converted, *values);
            }
        }
        missing = missing || PROP_TYPE(out.ulPropTag) == PT_ERROR;
    }
    *count = tags->cValues;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

GalSupport::GalSupport() : m_support(new KvxPstTest::SupportDouble)
{
    auto text = [this](ULONG tag, const wchar_t *value) {
        SPropValue prop{};
        prop.ulPropTag = tag;
        prop.Value.lpszW = const_cast<wchar_t *>(value);
        m_support->SetSectionProp(prop);
    };
    text(PR_KORVEX_SERVER_NAME, kServer);
    text(PR_KORVEX_EMAIL_ADDRESS, kAccount);
    text(PR_KORVEX_DISPLAY_NAME, L"Pat Owner");
    text(PR_KORVEX_FULL_EMAIL_ADDRESS, kAccount);
    SPropValue port{};
    port.ulPropTag = PR_KORVEX_SERVER_PORT;
    port.Value.l = 443;
    m_support->SetSectionProp(port);
    BYTE id[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    SPropValue user{};
    user.ulPropTag = PR_KORVEX_USER_ID;
    user.Value.bin.cb = sizeof(id);
    user.Value.bin.lpb = id;
    m_support->SetSectionProp(user);
    SPropValue service{};
    service.ulPropTag = PR_SERVICE_UID;
    service.Value.bin.cb = sizeof(id);
    service.Value.bin.lpb = id;
    m_support->SetSectionProp(service);
    SPropValue password{};
    password.ulPropTag = PR_KORVEX_ENCRYPTED_PWD;
    password.Value.bin.cb = sizeof(id);
    password.Value.bin.lpb = id;
    m_support->SetSectionProp(password);
    Rpc::UserSession::SetGlobalProfileName(kProfile);
    Rpc::UserSession::SetSupportObject(kProfile, m_support);
}

GalSupport::~GalSupport()
{
    Store::ForgetGalProfiles();
    Rpc::UserSession::ReleaseSupportObject(kProfile);
    m_support->Release();
}

const SPropValue *Find(const SRow &row, ULONG tag)
{
    for (ULONG i = 0; i < row.cValues; ++i) {
        if (row.lpProps[i].ulPropTag == tag) {
            return &row.lpProps[i];
        }
    }
    return nullptr;
}

}  // namespace Korvex::Test::Gal
