// The mail client's MIME converter session: converts a MIME stream into a MAPI message and a MAPI
// message into a MIME stream. An in-process COM class:
//   IConverterSession *session = nullptr;
//   CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER, IID_IConverterSession,
//                    reinterpret_cast<void **>(&session));
//   session->MIMEToMAPI(stream, message, nullptr, CCSF_SMTP | CCSF_INCLUDE_BCC);
// MIMEToMAPI writes the message with SetProps, ModifyRecipients and CreateAttach and never saves it.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <mapix.h>

// {4E3A7680-B77A-11D0-9DA5-00C04FD65685}
DEFINE_GUID(CLSID_IConverterSession, 0x4e3a7680, 0xb77a, 0x11d0, 0x9d, 0xa5, 0x00, 0xc0, 0x4f, 0xd6, 0x56, 0x85);
// {4B401570-B77B-11D0-9DA5-00C04FD65685}
DEFINE_GUID(IID_IConverterSession, 0x4b401570, 0xb77b, 0x11d0, 0x9d, 0xa5, 0x00, 0xc0, 0x4f, 0xd6, 0x56, 0x85);

// Conversion flags.
#define CCSF_SMTP 0x0002
#define CCSF_NOHEADERS 0x0004
#define CCSF_USE_TNEF 0x0010
#define CCSF_INCLUDE_BCC 0x0020
#define CCSF_8BITHEADERS 0x0040
#define CCSF_USE_RTF 0x0080
#define CCSF_PLAIN_TEXT_ONLY 0x1000
#define CCSF_NO_MSGID 0x4000
#define CCSF_EMBEDDED_MESSAGE 0x8000

// The MIME form MAPIToMIMEStm writes.
typedef enum tagMIMESAVETYPE { SAVE_RFC822 = 0, SAVE_RFC1521 = 1 } MIMESAVETYPE;

#ifndef KVX_HAVE_MIMEOLE_TYPES
#define KVX_HAVE_MIMEOLE_TYPES
// Body encodings and charset handles of the MIME object library.
typedef enum tagENCODINGTYPE {
    IET_BINARY = 0,
    IET_BASE64 = 1,
    IET_UUENCODE = 2,
    IET_QP = 3,
    IET_7BIT = 4,
    IET_8BIT = 5,
    IET_INETCSET = 6,
    IET_UNICODE = 7,
    IET_RFC1522 = 8,
    IET_ENCODED = 9,
    IET_CURRENT = 10,
    IET_UNKNOWN = 11,
    IET_BINHEX40 = 12,
    IET_LAST = 13
} ENCODINGTYPE;
typedef enum tagCSETAPPLYTYPE { CSET_APPLY_UNTAGGED = 0, CSET_APPLY_ALL = 1, CSET_APPLY_TAG_ALL = 2 } CSETAPPLYTYPE;
DECLARE_HANDLE(HCHARSET);
#endif

#undef INTERFACE
#define INTERFACE IConverterSession
DECLARE_INTERFACE_(IConverterSession, IUnknown)
{
    // IUnknown
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;

    // The address book that makes the recipients' one-off entry ids (one reference kept; null
    // clears it).
    STDMETHOD(SetAdrBook)(THIS_ LPADRBOOK pab) PURE;
    STDMETHOD(SetEncoding)(THIS_ ENCODINGTYPE et) PURE;
    STDMETHOD(PlaceHolder1)(THIS) PURE;
    // Reads the stream from its current position to its end and writes the message; S_OK,
    // MAPI_W_PARTIAL_COMPLETION when some part could not be represented, or a failure.
    STDMETHOD(MIMEToMAPI)(THIS_ LPSTREAM pstm, LPMESSAGE pmsg, LPCSTR pszSrcSrv, ULONG ulFlags) PURE;
    STDMETHOD(MAPIToMIMEStm)(THIS_ LPMESSAGE pmsg, LPSTREAM pstm, ULONG ulFlags) PURE;
    STDMETHOD(PlaceHolder2)(THIS) PURE;
    STDMETHOD(PlaceHolder3)(THIS) PURE;
    STDMETHOD(PlaceHolder4)(THIS) PURE;
    STDMETHOD(SetTextWrapping)(THIS_ BOOL fWrapText, ULONG ulWrapWidth) PURE;
    STDMETHOD(SetSaveFormat)(THIS_ MIMESAVETYPE mstSaveFormat) PURE;
    STDMETHOD(PlaceHolder5)(THIS) PURE;
    STDMETHOD(SetCharset)(THIS_ BOOL fApply, HCHARSET hcharset, CSETAPPLYTYPE csetapplytype) PURE;
};
#undef INTERFACE

typedef IConverterSession *LPCONVERTERSESSION;
