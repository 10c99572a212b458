// The Exchange rule structures and the modify-table interface as Exchange's public headers lay
// them out: a rules table hands its actions to callers in these forms.
//   ACTIONS *actions = reinterpret_cast<ACTIONS *>(value.Value.lpszA);  // PT_ACTIONS value
#pragma once

#include <windows.h>
#include <mapidefs.h>

#ifndef PT_ACTIONS
#define PT_ACTIONS 0x00FEu
#endif
#ifndef PR_RULES_TABLE
#define PR_RULES_TABLE PROP_TAG(PT_OBJECT, 0x3FE1)
#endif
#ifndef PT_RESTRICTION
#define PT_RESTRICTION 0x00FDu
#endif

// {2D734CB0-53FD-101B-B19D-08002B3056E3}
inline constexpr IID IID_IExchangeModifyTable = {0x2D734CB0, 0x53FD, 0x101B, {0xB1, 0x9D, 0x08, 0x00, 0x2B, 0x30, 0x56, 0xE3}};

struct ROWENTRY {
    ULONG ulRowFlags;
    ULONG cValues;
    LPSPropValue rgPropVals;
};

struct ROWLIST {
    ULONG cEntries;
    ROWENTRY aEntries[MAPI_DIM];
};
using LPROWLIST = ROWLIST *;

struct IExchangeModifyTable : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTable(ULONG ulFlags, LPMAPITABLE *lppTable) = 0;
    virtual HRESULT STDMETHODCALLTYPE ModifyTable(ULONG ulFlags, LPROWLIST lpMods) = 0;
};

enum ACTTYPE : int {
    OP_MOVE = 1,
    OP_COPY,
    OP_REPLY,
    OP_OOF_REPLY,
    OP_DEFER_ACTION,
    OP_BOUNCE,
    OP_FORWARD,
    OP_DELEGATE,
    OP_TAG,
    OP_DELETE,
    OP_MARK_AS_READ,
};

struct ACTION {
    ACTTYPE acttype;
    ULONG ulActionFlavor;
    LPSRestriction lpRes;
    LPSPropTagArray lpPropTagArray;
    ULONG ulFlags;
    ULONG dwAlignPad;
    union {
        struct {
            ULONG cbStoreEntryId;
            LPENTRYID lpStoreEntryId;
            ULONG cbFldEntryId;
            LPENTRYID lpFldEntryId;
        } actMoveCopy;
        struct {
            ULONG cbEntryId;
            LPENTRYID lpEntryId;
            GUID guidReplyTemplate;
        } actReply;
        struct {
            ULONG cbData;
            BYTE *pbData;
        } actDeferAction;
        SCODE scBounceCode;
        LPADRLIST lpadrlist;
        SPropValue propTag;
    };
};

// ulVersion of every ACTIONS block.
inline constexpr ULONG EDK_RULES_VERSION = 1;

struct ACTIONS {
    ULONG ulVersion;
    UINT cActions;
    ACTION *lpAction;
};

#ifndef _WIN64
static_assert(sizeof(ACTION) == 48, "the 32-bit layout of an action");
#endif
