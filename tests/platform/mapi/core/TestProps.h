// Small builders of property values for the tests (the values point at the caller's data).
#pragma once

#include <windows.h>
#include <mapidefs.h>

#define PS_PUBLIC_STRINGS_INIT_FOR_TEST {0x00020329, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}

namespace KvxTest {

inline SPropValue Long(ULONG id, LONG v)
{
    SPropValue p{};
    p.ulPropTag = PROP_TAG(PT_LONG, id);
    p.Value.l = v;
    return p;
}

inline SPropValue Unicode(ULONG id, const wchar_t *s)
{
    SPropValue p{};
    p.ulPropTag = PROP_TAG(PT_UNICODE, id);
    p.Value.lpszW = const_cast<LPWSTR>(s);
    return p;
}

inline SPropValue String8(ULONG id, const char *s)
{
    SPropValue p{};
    p.ulPropTag = PROP_TAG(PT_STRING8, id);
    p.Value.lpszA = const_cast<LPSTR>(s);
    return p;
}

inline SPropValue Binary(ULONG id, const BYTE *b, ULONG cb)
{
    SPropValue p{};
    p.ulPropTag = PROP_TAG(PT_BINARY, id);
    p.Value.bin.cb = cb;
    p.Value.bin.lpb = const_cast<LPBYTE>(b);
    return p;
}

inline SPropValue MvUnicode(ULONG id, LPWSTR *items, ULONG n)
{
    SPropValue p{};
    p.ulPropTag = PROP_TAG(PT_MV_UNICODE, id);
    p.Value.MVszW.cValues = n;
    p.Value.MVszW.lppszW = items;
    return p;
}

inline SPropValue MvString8(ULONG id, LPSTR *items, ULONG n)
{
    SPropValue p{};
    p.ulPropTag = PROP_TAG(PT_MV_STRING8, id);
    p.Value.MVszA.cValues = n;
    p.Value.MVszA.lppszA = items;
    return p;
}

inline SPropValue SysTime(ULONG id, ULONGLONG t)
{
    SPropValue p{};
    p.ulPropTag = PROP_TAG(PT_SYSTIME, id);
    p.Value.ft.dwLowDateTime = static_cast<DWORD>(t);
    p.Value.ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return p;
}

}  // namespace KvxTest
