#include "NotificationCopy.h"

#include <cstring>
#include <cwchar>

namespace KvxMapi::Streams {

namespace {

enum class Shape { Plain, StringA, StringW, Binary, Guid, MvFixed, MvStringA, MvStringW, MvBinary };

struct TypeRow {
    ULONG type;
    Shape shape;
    std::size_t elementSize;
};

// Property types that point to memory; every other type is held in the value itself.
constexpr TypeRow kPointerTypes[] = {
    {PT_STRING8, Shape::StringA, 0},
    {PT_UNICODE, Shape::StringW, 0},
    {PT_BINARY, Shape::Binary, 0},
    {PT_CLSID, Shape::Guid, 0},
    {PT_MV_I2, Shape::MvFixed, sizeof(short)},
    {PT_MV_LONG, Shape::MvFixed, sizeof(LONG)},
    {PT_MV_R4, Shape::MvFixed, sizeof(float)},
    {PT_MV_DOUBLE, Shape::MvFixed, sizeof(double)},
    {PT_MV_CURRENCY, Shape::MvFixed, sizeof(CURRENCY)},
    {PT_MV_APPTIME, Shape::MvFixed, sizeof(double)},
    {PT_MV_SYSTIME, Shape::MvFixed, sizeof(FILETIME)},
    {PT_MV_I8, Shape::MvFixed, sizeof(LARGE_INTEGER)},
    {PT_MV_CLSID, Shape::MvFixed, sizeof(GUID)},
    {PT_MV_STRING8, Shape::MvStringA, 0},
    {PT_MV_UNICODE, Shape::MvStringW, 0},
    {PT_MV_BINARY, Shape::MvBinary, 0},
};

struct EventRow {
    ULONG event;
    void (NotificationCopy::*copy)(NOTIFICATION &);
};

}  // namespace

NotificationCopy::NotificationCopy(ULONG count, const NOTIFICATION *notifications)
{
    static constexpr EventRow kEvents[] = {
        {fnevCriticalError, &NotificationCopy::CopyError},
        {fnevNewMail, &NotificationCopy::CopyNewMail},
        {fnevObjectCreated, &NotificationCopy::CopyObject},
        {fnevObjectDeleted, &NotificationCopy::CopyObject},
        {fnevObjectModified, &NotificationCopy::CopyObject},
        {fnevObjectMoved, &NotificationCopy::CopyObject},
        {fnevObjectCopied, &NotificationCopy::CopyObject},
        {fnevSearchComplete, &NotificationCopy::CopyObject},
        {fnevTableModified, &NotificationCopy::CopyTable},
        {fnevStatusObjectModified, &NotificationCopy::CopyStatus},
        {fnevExtended, &NotificationCopy::CopyExtended},
    };
    if (notifications == nullptr) {
        return;
    }
    m_items.assign(notifications, notifications + count);
    for (NOTIFICATION &n : m_items) {
        bool known = false;
        for (const EventRow &row : kEvents) {
            if (n.ulEventType == row.event) {
                (this->*row.copy)(n);
                known = true;
                break;
            }
        }
        if (!known) {
            n.info = {};  // its layout is unknown, so its pointers cannot be kept
        }
    }
}

void *NotificationCopy::Bytes(const void *source, std::size_t size)
{
    if (source == nullptr || size == 0) {
        return nullptr;
    }
    m_blocks.push_back(std::make_unique<std::byte[]>(size));
    std::memcpy(m_blocks.back().get(), source, size);
    return m_blocks.back().get();
}

LPSTR NotificationCopy::StringA(LPCSTR source)
{
    return source == nullptr ? nullptr : Array(source, std::strlen(source) + 1);
}

LPWSTR NotificationCopy::StringW(LPCWSTR source)
{
    return source == nullptr ? nullptr : Array(source, std::wcslen(source) + 1);
}

LPTSTR NotificationCopy::String(LPTSTR source, ULONG flags)
{
    if ((flags & MAPI_UNICODE) != 0) {
        return reinterpret_cast<LPTSTR>(StringW(reinterpret_cast<LPCWSTR>(source)));
    }
    return reinterpret_cast<LPTSTR>(StringA(reinterpret_cast<LPCSTR>(source)));
}

void NotificationCopy::Value(SPropValue &value)
{
    const TypeRow *row = nullptr;
    for (const TypeRow &candidate : kPointerTypes) {
        if (PROP_TYPE(value.ulPropTag) == candidate.type) {
            row = &candidate;
            break;
        }
    }
    if (row == nullptr) {
        return;
    }
    // Every multi-valued member is a count followed by one pointer.
    auto arrayPointer = [&value] {
        void *p = nullptr;
        std::memcpy(&p, &value.Value.MVi.lpi, sizeof p);
        return p;
    };
    auto setArrayPointer = [&value](void *p) { std::memcpy(&value.Value.MVi.lpi, &p, sizeof p); };
    const ULONG count = value.Value.MVi.cValues;
    switch (row->shape) {
    case Shape::StringA:
        value.Value.lpszA = StringA(value.Value.lpszA);
        break;
    case Shape::StringW:
        value.Value.lpszW = StringW(value.Value.lpszW);
        break;
    case Shape::Binary:
        value.Value.bin.lpb = Array(value.Value.bin.lpb, value.Value.bin.cb);
        break;
    case Shape::Guid:
        value.Value.lpguid = Array(value.Value.lpguid, 1);
        break;
    case Shape::MvFixed:
        setArrayPointer(Bytes(arrayPointer(), row->elementSize * count));
        break;
    case Shape::MvStringA:
        value.Value.MVszA.lppszA = Array(value.Value.MVszA.lppszA, count);
        for (ULONG i = 0; value.Value.MVszA.lppszA != nullptr && i < count; ++i) {
            value.Value.MVszA.lppszA[i] = StringA(value.Value.MVszA.lppszA[i]);
        }
        break;
    case Shape::MvStringW:
        value.Value.MVszW.lppszW = Array(value.Value.MVszW.lppszW, count);
        for (ULONG i = 0; value.Value.MVszW.lppszW != nullptr && i < count; ++i) {
            value.Value.MVszW.lppszW[i] = StringW(value.Value.MVszW.lppszW[i]);
        }
        break;
    case Shape::MvBinary:
        value.Value.MVbin.lpbin = Array(value.Value.MVbin.lpbin, count);
        for (ULONG i = 0; value.Value.MVbin.lpbin != nullptr && i < count; ++i) {
            SBinary &bin = value.Value.MVbin.lpbin[i];
            bin.lpb = Array(bin.lpb, bin.cb);
        }
        break;
    case Shape::Plain:
        break;
    }
}

LPSPropValue NotificationCopy::Values(ULONG count, const SPropValue *source)
{
    LPSPropValue values = Array(source, count);
    for (ULONG i = 0; values != nullptr && i < count; ++i) {
        Value(values[i]);
    }
    return values;
}

void NotificationCopy::CopyError(NOTIFICATION &n)
{
    ERROR_NOTIFICATION &e = n.info.err;
    e.lpEntryID = EntryId(e.cbEntryID, e.lpEntryID);
    e.lpMAPIError = Array(e.lpMAPIError, 1);
    if (e.lpMAPIError != nullptr) {
        e.lpMAPIError->lpszError = String(e.lpMAPIError->lpszError, e.ulFlags);
        e.lpMAPIError->lpszComponent = String(e.lpMAPIError->lpszComponent, e.ulFlags);
    }
}

void NotificationCopy::CopyNewMail(NOTIFICATION &n)
{
    NEWMAIL_NOTIFICATION &m = n.info.newmail;
    m.lpEntryID = EntryId(m.cbEntryID, m.lpEntryID);
    m.lpParentID = EntryId(m.cbParentID, m.lpParentID);
    m.lpszMessageClass = String(m.lpszMessageClass, m.ulFlags);
}

void NotificationCopy::CopyObject(NOTIFICATION &n)
{
    OBJECT_NOTIFICATION &o = n.info.obj;
    o.lpEntryID = EntryId(o.cbEntryID, o.lpEntryID);
    o.lpParentID = EntryId(o.cbParentID, o.lpParentID);
    o.lpOldID = EntryId(o.cbOldID, o.lpOldID);
    o.lpOldParentID = EntryId(o.cbOldParentID, o.lpOldParentID);
    if (o.lpPropTagArray != nullptr) {
        o.lpPropTagArray = static_cast<LPSPropTagArray>(
            Bytes(o.lpPropTagArray, CbNewSPropTagArray(o.lpPropTagArray->cValues)));
    }
}

void NotificationCopy::CopyTable(NOTIFICATION &n)
{
    TABLE_NOTIFICATION &t = n.info.tab;
    Value(t.propIndex);
    Value(t.propPrior);
    t.row.lpProps = Values(t.row.cValues, t.row.lpProps);
}

void NotificationCopy::CopyStatus(NOTIFICATION &n)
{
    STATUS_OBJECT_NOTIFICATION &s = n.info.statobj;
    s.lpEntryID = EntryId(s.cbEntryID, s.lpEntryID);
    s.lpPropVals = Values(s.cValues, s.lpPropVals);
}

void NotificationCopy::CopyExtended(NOTIFICATION &n)
{
    EXTENDED_NOTIFICATION &x = n.info.ext;
    x.pbEventParameters = Array(x.pbEventParameters, x.cb);
}

}  // namespace KvxMapi::Streams
