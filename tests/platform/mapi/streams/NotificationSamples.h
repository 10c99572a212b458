// Notifications of every kind for the advise sink tests, built in memory the test can wipe, and a
// text form of a notification that follows every pointer (two notifications with the same text
// carry the same data).
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapicode.h>
#include <mapitags.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace KvxTest {

class NotificationSample {
public:
    NOTIFICATION notification{};

    // Copies data into memory owned by the sample.
    template <typename T>
    T *Keep(const T *data, std::size_t count)
    {
        m_blocks.emplace_back(sizeof(T) * count);
        std::memcpy(m_blocks.back().data(), data, sizeof(T) * count);
        return reinterpret_cast<T *>(m_blocks.back().data());
    }
    LPSTR KeepA(const char *text) { return Keep(text, std::strlen(text) + 1); }
    LPWSTR KeepW(const wchar_t *text) { return Keep(text, std::wcslen(text) + 1); }
    LPENTRYID KeepId(std::string_view id) { return reinterpret_cast<LPENTRYID>(Keep(id.data(), id.size())); }

    // Overwrites every byte the sample owns.
    void Wipe()
    {
        for (auto &block : m_blocks) {
            std::memset(block.data(), 0xCC, block.size());
        }
    }

private:
    std::deque<std::vector<std::uint8_t>> m_blocks;
};

inline std::string Hex(const void *data, std::size_t size)
{
    std::ostringstream out;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    for (std::size_t i = 0; data != nullptr && i < size; ++i) {
        out << std::hex << static_cast<int>(bytes[i]) << '.';
    }
    return data == nullptr ? "null" : out.str();
}

inline std::string Narrow(const wchar_t *text)
{
    std::string out;
    for (; text != nullptr && *text; ++text) {
        out += std::to_string(static_cast<int>(*text)) + ",";
    }
    return text == nullptr ? "null" : out;
}

inline std::string Describe(const SPropValue &v)
{
    std::ostringstream out;
    out << std::hex << v.ulPropTag << "=";
    switch (PROP_TYPE(v.ulPropTag)) {
    case PT_LONG: out << v.Value.l; break;
    case PT_BOOLEAN: out << v.Value.b; break;
    case PT_I8: out << v.Value.li.QuadPart; break;
    case PT_SYSTIME: out << v.Value.ft.dwHighDateTime << ":" << v.Value.ft.dwLowDateTime; break;
    case PT_STRING8: out << (v.Value.lpszA ? v.Value.lpszA : "null"); break;
    case PT_UNICODE: out << Narrow(v.Value.lpszW); break;
    case PT_BINARY: out << Hex(v.Value.bin.lpb, v.Value.bin.cb); break;
    case PT_CLSID: out << Hex(v.Value.lpguid, sizeof(GUID)); break;
    case PT_MV_LONG: out << Hex(v.Value.MVl.lpl, v.Value.MVl.cValues * sizeof(LONG)); break;
    case PT_MV_STRING8:
        for (ULONG i = 0; i < v.Value.MVszA.cValues; ++i) out << v.Value.MVszA.lppszA[i] << ";";
        break;
    case PT_MV_UNICODE:
        for (ULONG i = 0; i < v.Value.MVszW.cValues; ++i) out << Narrow(v.Value.MVszW.lppszW[i]) << ";";
        break;
    case PT_MV_BINARY:
        for (ULONG i = 0; i < v.Value.MVbin.cValues; ++i)
            out << Hex(v.Value.MVbin.lpbin[i].lpb, v.Value.MVbin.lpbin[i].cb) << ";";
        break;
    default: out << "?"; break;
    }
    return out.str();
}

inline std::string Describe(const NOTIFICATION &n)
{
    std::ostringstream out;
    out << "event " << std::hex << n.ulEventType << ": ";
    switch (n.ulEventType) {
    case fnevCriticalError: {
        const ERROR_NOTIFICATION &e = n.info.err;
        out << Hex(e.lpEntryID, e.cbEntryID) << " " << e.scode << " " << e.ulFlags;
        if (e.lpMAPIError != nullptr) {
            bool wide = (e.ulFlags & MAPI_UNICODE) != 0;
            auto text = [wide](LPTSTR s) {
                return wide ? Narrow(reinterpret_cast<LPCWSTR>(s)) : std::string(reinterpret_cast<LPCSTR>(s));
            };
            out << " " << text(e.lpMAPIError->lpszError) << " " << text(e.lpMAPIError->lpszComponent) << " "
                << e.lpMAPIError->ulLowLevelError;
        }
        break;
    }
    case fnevNewMail: {
        const NEWMAIL_NOTIFICATION &m = n.info.newmail;
        out << Hex(m.lpEntryID, m.cbEntryID) << " " << Hex(m.lpParentID, m.cbParentID) << " "
            << ((m.ulFlags & MAPI_UNICODE) ? Narrow(reinterpret_cast<LPCWSTR>(m.lpszMessageClass))
                                           : std::string(reinterpret_cast<LPCSTR>(m.lpszMessageClass)))
            << " " << m.ulMessageFlags;
        break;
    }
    case fnevObjectCreated:
    case fnevObjectModified:
    case fnevObjectMoved: {
        const OBJECT_NOTIFICATION &o = n.info.obj;
        out << Hex(o.lpEntryID, o.cbEntryID) << " " << o.ulObjType << " " << Hex(o.lpParentID, o.cbParentID) << " "
            << Hex(o.lpOldID, o.cbOldID) << " " << Hex(o.lpOldParentID, o.cbOldParentID) << " ";
        if (o.lpPropTagArray != nullptr) {
            out << Hex(o.lpPropTagArray->aulPropTag, o.lpPropTagArray->cValues * sizeof(ULONG));
        }
        break;
    }
    case fnevTableModified: {
        const TABLE_NOTIFICATION &t = n.info.tab;
        out << t.ulTableEvent << " " << t.hResult << " " << Describe(t.propIndex) << " " << Describe(t.propPrior);
        for (ULONG i = 0; i < t.row.cValues; ++i) {
            out << " " << Describe(t.row.lpProps[i]);
        }
        break;
    }
    case fnevStatusObjectModified: {
        const STATUS_OBJECT_NOTIFICATION &s = n.info.statobj;
        out << Hex(s.lpEntryID, s.cbEntryID);
        for (ULONG i = 0; i < s.cValues; ++i) {
            out << " " << Describe(s.lpPropVals[i]);
        }
        break;
    }
    case fnevExtended:
        out << n.info.ext.ulEvent << " " << Hex(n.info.ext.pbEventParameters, n.info.ext.cb);
        break;
    default:
        out << Hex(&n.info, sizeof n.info);
        break;
    }
    return out.str();
}

inline std::unique_ptr<NotificationSample> ObjectModified()
{
    auto s = std::make_unique<NotificationSample>();
    OBJECT_NOTIFICATION &o = s->notification.info.obj;
    s->notification.ulEventType = fnevObjectModified;
    o.cbEntryID = 6;
    o.lpEntryID = s->KeepId("entry1");
    o.ulObjType = MAPI_MESSAGE;
    o.cbParentID = 7;
    o.lpParentID = s->KeepId("parent1");
    o.cbOldID = 3;
    o.lpOldID = s->KeepId("old");
    o.cbOldParentID = 9;
    o.lpOldParentID = s->KeepId("oldparent");
    ULONG tags[] = {2, PR_SUBJECT_W, PR_BODY_W};
    o.lpPropTagArray = reinterpret_cast<LPSPropTagArray>(s->Keep(tags, 3));
    return s;
}

inline std::unique_ptr<NotificationSample> TableRowAdded()
{
    auto s = std::make_unique<NotificationSample>();
    TABLE_NOTIFICATION &t = s->notification.info.tab;
    s->notification.ulEventType = fnevTableModified;
    t.ulTableEvent = TABLE_ROW_ADDED;
    t.propIndex.ulPropTag = PR_INSTANCE_KEY;
    t.propIndex.Value.bin = {4, reinterpret_cast<LPBYTE>(s->Keep("key1", 4))};
    t.propPrior.ulPropTag = PR_NULL;
    GUID guid = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    LONG longs[] = {1, -2, 3};
    LPSTR ansi[] = {s->KeepA("one"), s->KeepA("two")};
    LPWSTR wide[] = {s->KeepW(L"\u00E9t\u00E9"), s->KeepW(L"hiver")};
    SBinary bins[] = {{2, reinterpret_cast<LPBYTE>(s->Keep("ab", 2))}, {1, reinterpret_cast<LPBYTE>(s->Keep("c", 1))}};
    SPropValue row[11] = {};
    row[0].ulPropTag = PR_SUBJECT_A;
    row[0].Value.lpszA = s->KeepA("Subject");
    row[1].ulPropTag = PR_BODY_W;
    row[1].Value.lpszW = s->KeepW(L"Body \u20AC");
    row[2].ulPropTag = PR_ENTRYID;
    row[2].Value.bin = {5, reinterpret_cast<LPBYTE>(s->Keep("\x01\x02\x03\x04\x05", 5))};
    row[3].ulPropTag = PROP_TAG(PT_CLSID, 0x6601);
    row[3].Value.lpguid = s->Keep(&guid, 1);
    row[4].ulPropTag = PROP_TAG(PT_MV_LONG, 0x6602);
    row[4].Value.MVl = {3, s->Keep(longs, 3)};
    row[5].ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6603);
    row[5].Value.MVszA = {2, s->Keep(ansi, 2)};
    row[6].ulPropTag = PROP_TAG(PT_MV_UNICODE, 0x6604);
    row[6].Value.MVszW = {2, s->Keep(wide, 2)};
    row[7].ulPropTag = PROP_TAG(PT_MV_BINARY, 0x6605);
    row[7].Value.MVbin = {2, s->Keep(bins, 2)};
    row[8].ulPropTag = PR_MESSAGE_SIZE;
    row[8].Value.l = 1234;
    row[9].ulPropTag = PR_HASATTACH;
    row[9].Value.b = TRUE;
    row[10].ulPropTag = PROP_TAG(PT_I8, 0x6606);
    row[10].Value.li.QuadPart = 0x123456789LL;
    t.row.cValues = 11;
    t.row.lpProps = s->Keep(row, 11);
    return s;
}

inline std::unique_ptr<NotificationSample> NewMail(bool unicode)
{
    auto s = std::make_unique<NotificationSample>();
    NEWMAIL_NOTIFICATION &m = s->notification.info.newmail;
    s->notification.ulEventType = fnevNewMail;
    m.cbEntryID = 4;
    m.lpEntryID = s->KeepId("mail");
    m.cbParentID = 5;
    m.lpParentID = s->KeepId("inbox");
    m.ulFlags = unicode ? MAPI_UNICODE : 0;
    m.lpszMessageClass = unicode ? reinterpret_cast<LPTSTR>(s->KeepW(L"IPM.Note.\u00C4"))
                                 : reinterpret_cast<LPTSTR>(s->KeepA("IPM.Note"));
    m.ulMessageFlags = MSGFLAG_UNMODIFIED;
    return s;
}

inline std::unique_ptr<NotificationSample> ErrorNotification(bool unicode)
{
    auto s = std::make_unique<NotificationSample>();
    ERROR_NOTIFICATION &e = s->notification.info.err;
    s->notification.ulEventType = fnevCriticalError;
    e.cbEntryID = 3;
    e.lpEntryID = s->KeepId("obj");
    e.scode = MAPI_E_NETWORK_ERROR;
    e.ulFlags = unicode ? MAPI_UNICODE : 0;
    MAPIERROR error = {};
    error.ulVersion = MAPI_ERROR_VERSION;
    error.lpszError = unicode ? reinterpret_cast<LPTSTR>(s->KeepW(L"server gone")) : reinterpret_cast<LPTSTR>(s->KeepA("server gone"));
    error.lpszComponent = unicode ? reinterpret_cast<LPTSTR>(s->KeepW(L"rpc")) : reinterpret_cast<LPTSTR>(s->KeepA("rpc"));
    error.ulLowLevelError = 10060;
    e.lpMAPIError = s->Keep(&error, 1);
    return s;
}

inline std::unique_ptr<NotificationSample> StatusModified()
{
    auto s = std::make_unique<NotificationSample>();
    STATUS_OBJECT_NOTIFICATION &st = s->notification.info.statobj;
    s->notification.ulEventType = fnevStatusObjectModified;
    st.cbEntryID = 6;
    st.lpEntryID = s->KeepId("status");
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_STATUS_CODE;
    values[0].Value.l = STATUS_AVAILABLE;
    values[1].ulPropTag = PR_STATUS_STRING_A;
    values[1].Value.lpszA = s->KeepA("Online");
    st.cValues = 2;
    st.lpPropVals = s->Keep(values, 2);
    return s;
}

inline std::unique_ptr<NotificationSample> Extended()
{
    auto s = std::make_unique<NotificationSample>();
    s->notification.ulEventType = fnevExtended;
    s->notification.info.ext.ulEvent = 0x42;
    s->notification.info.ext.cb = 3;
    s->notification.info.ext.pbEventParameters = reinterpret_cast<LPBYTE>(s->Keep("xyz", 3));
    return s;
}

}  // namespace KvxTest
