#include "SaxHandlers/ItemRewrite.h"

#include <mapiutil.h>

#include "Mapi/Memory.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\ItemRewrite.cpp";
const wchar_t kFunction[] = L"Korvex::Sync::SaxHandlers::ClearAttachmentsAndRecipients";

TraceVarArgs Error(int line) { return SynchronizerLog::Error(kSource, kFunction, line); }

}  // namespace

HRESULT ClearAttachmentsAndRecipients(IMessage *message)
{
    if (!message) {
        return E_INVALIDARG;
    }
    HRESULT result = S_OK;
    Util::ScopedInterface<IMAPITable> attachments;
    SizedSPropTagArray(1, attachColumns) = {1, {PR_ATTACH_NUM}};
    Util::ScopedRowSet rows;
    HRESULT hr = message->GetAttachmentTable(0, attachments.Out());
    if (SUCCEEDED(hr)) {
        hr = HrQueryAllRows(attachments.Get(), reinterpret_cast<LPSPropTagArray>(&attachColumns), nullptr, nullptr, 0,
                            rows.Out());
    }
    if (FAILED(hr)) {
        Error(__LINE__)(L"Failed to obtain attachments table");
        result = hr;
    } else {
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SPropValue &number = rows->aRow[i].lpProps[0];
            if (number.ulPropTag != PR_ATTACH_NUM) {
                continue;
            }
            hr = message->DeleteAttach(number.Value.l, 0, nullptr, 0);
            if (FAILED(hr)) {
                Error(__LINE__)(L"Failed to delete attachment ID= %d", static_cast<int>(number.Value.l));
                result = SUCCEEDED(result) ? hr : result;
            }
        }
    }
    attachments.Reset();
    Util::ScopedInterface<IMAPITable> recipients;
    SizedSPropTagArray(1, recipientColumns) = {1, {PR_ROWID}};
    Util::ScopedRowSet recipientRows;
    hr = message->GetRecipientTable(0, recipients.Out());
    if (SUCCEEDED(hr)) {
        hr = HrQueryAllRows(recipients.Get(), reinterpret_cast<LPSPropTagArray>(&recipientColumns), nullptr, nullptr, 0,
                            recipientRows.Out());
    }
    if (FAILED(hr)) {
        Error(__LINE__)(L"Failed to obtain recipients table");
        return SUCCEEDED(result) ? hr : result;
    }
    if (recipientRows->cRows > 0) {
        hr = message->ModifyRecipients(MODRECIP_REMOVE, recipientRows.AdrList());
        if (FAILED(hr)) {
            Error(__LINE__)(L"Failed to remove recipients");
            result = SUCCEEDED(result) ? hr : result;
        }
    }
    return result;
}

}  // namespace Korvex::Sync::SaxHandlers
