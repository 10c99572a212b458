// The client's MAPI library's reader of an RTF body as text, looked up by name at run time
// ("HrTextFromCompressedRTFStreamEx@24"). The SDK headers do not carry it.
//
// lpCompressedRTFStream holds a message's PR_RTF_COMPRESSED; *lppTextStream receives a new stream,
// positioned at its start, holding the text the RTF shows, in the code page asked (65001 for
// UTF-8, 1200 for UTF-16). The three reserved values are ignored. MAPI_E_CORRUPT_DATA for a
// damaged compressed stream, E_INVALIDARG for a code page the system cannot write.
#pragma once

#include <windows.h>
#include <objidl.h>

STDAPI HrTextFromCompressedRTFStreamEx(IStream *lpCompressedRTFStream, IStream **lppTextStream, ULONG ulCodePage,
                                       ULONG ulReserved1, ULONG ulReserved2, ULONG ulReserved3);
typedef HRESULT(STDAPICALLTYPE HRTEXTFROMCOMPRESSEDRTFSTREAMEX)(IStream *lpCompressedRTFStream,
                                                                IStream **lppTextStream, ULONG ulCodePage,
                                                                ULONG ulReserved1, ULONG ulReserved2,
                                                                ULONG ulReserved3);
