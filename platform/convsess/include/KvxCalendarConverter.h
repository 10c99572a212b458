// The client's calendar converter object: writes a MAPI calendar item as iCalendar text. The SDK
// headers do not carry it; this declaration follows what callers ask of it: one method after
// IUnknown.
//   ICalendarConverter *converter = nullptr;
//   CoCreateInstance(CLSID_CalendarConverter, nullptr, CLSCTX_INPROC_SERVER, IID_ICalendarConverter,
//                    reinterpret_cast<void **>(&converter));
//   char *method = nullptr;   // "REQUEST", "CANCEL" or "REPLY"; free with CoTaskMemFree
//   converter->ItemToIcal(item, stream, addrBook, &method);
// The GUIDs are declared with DEFINE_GUID: in exactly one source file of a module, include
// <initguid.h> before this header to define them.
#pragma once

#include <windows.h>
#include <mapix.h>

DEFINE_GUID(CLSID_CalendarConverter, 0x0006F085, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_ICalendarConverter, 0x000672A7, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct ICalendarConverter : public IUnknown {
    // Writes the item as one VCALENDAR at the stream's position and hands out the method name (a
    // narrow text from CoTaskMemAlloc). The address book may be null. MAPI_E_NOT_FOUND, writing
    // nothing, for an item without a start time.
    virtual HRESULT STDMETHODCALLTYPE ItemToIcal(IMessage *pItem, IStream *pOutput, IAddrBook *pAddrBook,
                                                 char **ppszMethod) = 0;
};
