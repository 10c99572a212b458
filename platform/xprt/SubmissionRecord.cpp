#include "SubmissionRecord.h"

#include "KvxTransportTestSwitch.h"
#include "common/HResultError.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <cstdio>
#include <memory>

namespace KvxXprt {

using KvxPlatform::HResultError;

namespace {

constexpr ULONG kSmtpAddress = PROP_TAG(PT_UNICODE, 0x39FE);
constexpr ULONG kSentRepresentingSmtp = PROP_TAG(PT_UNICODE, 0x5D02);
constexpr ULONG kMaxSequence = 99999999;

struct FreeBuffer {
    void operator()(void *p) const { MAPIFreeBuffer(p); }
};
struct FreeRows {
    void operator()(SRowSet *rows) const { FreeProws(rows); }
};

std::wstring TextOf(const SPropValue &v)
{
    return PROP_TYPE(v.ulPropTag) == PT_UNICODE && v.Value.lpszW ? v.Value.lpszW : std::wstring();
}

// The first of the values that is a text, or empty.
std::wstring FirstText(std::initializer_list<const SPropValue *> values)
{
    for (const SPropValue *v : values) {
        if (std::wstring text = TextOf(*v); !text.empty()) {
            return text;
        }
    }
    return {};
}

// One line of text: line breaks and other control characters become spaces.
std::string Line(const std::wstring &text)
{
    std::wstring clean = text;
    for (wchar_t &c : clean) {
        if (c < 0x20 || c == 0x7F) {
            c = L' ';
        }
    }
    if (clean.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, clean.data(), static_cast<int>(clean.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, clean.data(), static_cast<int>(clean.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string PersonText(const SubmissionRecord::Person &p)
{
    std::string out = Line(p.name);
    if (!p.address.empty()) {
        out += (out.empty() ? "<" : " <") + Line(p.address) + ">";
    }
    return out;
}

const char *TypeName(ULONG type)
{
    switch (type & ~MAPI_SUBMITTED) {
    case MAPI_CC: return "Cc";
    case MAPI_BCC: return "Bcc";
    default: return "To";
    }
}

}  // namespace

SubmissionRecord::Switches SubmissionRecord::ReadSwitches()
{
    Switches out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, KVX_TRANSPORT_SWITCH_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return out;
    }
    DWORD failure = 0, type = 0, cb = sizeof(failure);
    if (RegQueryValueExW(key, KVX_TRANSPORT_FAIL_SUBMIT, nullptr, &type, reinterpret_cast<BYTE *>(&failure), &cb) ==
            ERROR_SUCCESS && type == REG_DWORD && cb == sizeof(failure)) {
        out.failure = static_cast<HRESULT>(failure);
    }
    wchar_t folder[MAX_PATH + 1] = {};
    cb = sizeof(folder) - sizeof(wchar_t);
    if (RegQueryValueExW(key, KVX_TRANSPORT_DROP_FOLDER, nullptr, &type, reinterpret_cast<BYTE *>(folder), &cb) ==
            ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        folder[cb / sizeof(wchar_t)] = L'\0';
        out.dropFolder = folder;
    }
    RegCloseKey(key);
    return out;
}

SubmissionRecord SubmissionRecord::Read(IMessage *message)
{
    SubmissionRecord record;
    SizedSPropTagArray(4, tags) = {4, {PR_SUBJECT_W, PR_SENT_REPRESENTING_NAME_W, kSentRepresentingSmtp,
                                       PR_SENT_REPRESENTING_EMAIL_ADDRESS_W}};
    ULONG count = 0;
    LPSPropValue raw = nullptr;
    HResultError::Check(message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &raw));
    std::unique_ptr<SPropValue, FreeBuffer> values(raw);
    record.subject = TextOf(values.get()[0]);
    record.sender = {TextOf(values.get()[1]), FirstText({&values.get()[2], &values.get()[3]})};

    LPMAPITABLE table = nullptr;
    HResultError::Check(message->GetRecipientTable(MAPI_UNICODE, &table));
    SizedSPropTagArray(4, columns) = {4, {PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_W, kSmtpAddress, PR_EMAIL_ADDRESS_W}};
    LPSRowSet rawRows = nullptr;
    const HRESULT hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rawRows);
    table->Release();
    HResultError::Check(hr);
    std::unique_ptr<SRowSet, FreeRows> rows(rawRows);
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        Recipient r;
        r.type = PROP_TYPE(v[0].ulPropTag) == PT_LONG ? v[0].Value.ul : MAPI_TO;
        r.person = {TextOf(v[1]), FirstText({&v[2], &v[3]})};
        record.recipients.push_back(std::move(r));
    }

    HResultError::Check(message->GetAttachmentTable(0, &table));
    ULONG attachments = 0;
    const HRESULT counted = table->GetRowCount(0, &attachments);
    table->Release();
    HResultError::Check(counted);
    record.attachments = attachments;
    return record;
}

std::string SubmissionRecord::Text() const
{
    std::string out = "Subject: " + Line(subject) + "\r\n";
    out += "Sender: " + PersonText(sender) + "\r\n";
    for (const Recipient &r : recipients) {
        out += std::string(TypeName(r.type)) + ": " + PersonText(r.person) + "\r\n";
    }
    out += "Attachments: " + std::to_string(attachments) + "\r\n";
    return out;
}

ULONG SubmissionRecord::WriteInto(const std::wstring &folder) const
{
    const std::string text = Text();
    for (ULONG sequence = 1; sequence <= kMaxSequence; ++sequence) {
        wchar_t name[32];
        std::swprintf(name, 32, L"submission-%08lu.txt", static_cast<unsigned long>(sequence));
        std::wstring path = folder;
        if (!path.empty() && path.back() != L'\\' && path.back() != L'/') {
            path += L'\\';
        }
        path += name;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                continue;
            }
            throw HResultError(HRESULT_FROM_WIN32(error));
        }
        DWORD written = 0;
        const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        const DWORD error = GetLastError();
        CloseHandle(file);
        if (!ok || written != text.size()) {
            DeleteFileW(path.c_str());
            throw HResultError(HRESULT_FROM_WIN32(ok ? ERROR_WRITE_FAULT : error));
        }
        return sequence;
    }
    throw HResultError(MAPI_E_CALL_FAILED);
}

}  // namespace KvxXprt
