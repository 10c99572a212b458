#include "AttachmentWriter.h"

#include "ConvTags.h"
#include "FileNames.h"
#include "PropList.h"
#include "TextCodec.h"

#include "common/ComPtr.h"
#include "common/HResultError.h"

namespace KvxConvSess {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

void AttachmentWriter::ByValue(const AttachmentInfo &info, const Producer &produce)
{
    ULONG number = 0;
    ComPtr<IAttach> attach;
    HResultError::Check(m_message->CreateAttach(nullptr, 0, &number, attach.Put()));
    PropList props;
    props.Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    props.Long(PR_RENDERING_POSITION, static_cast<LONG>(0xFFFFFFFF));
    props.Text(PR_ATTACH_MIME_TAG_W, TextCodec::Guess(info.mimeTag.data(), info.mimeTag.size()));
    if (!info.longName.empty()) {
        props.Text(PR_ATTACH_LONG_FILENAME_W, info.longName);
        props.Text(PR_ATTACH_FILENAME_W, FileNames::ShortName(info.longName));
        props.Text(PR_ATTACH_EXTENSION_W, FileNames::Extension(info.longName));
    }
    props.Text(PR_DISPLAY_NAME_W, info.displayName.empty() ? info.longName : info.displayName);
    if (!info.contentId.empty()) {
        props.Text(kTagAttachContentId, info.contentId);
    }
    if (!info.contentLocation.empty()) {
        props.Text(kTagAttachContentLocation, info.contentLocation);
    }
    if (!info.disposition.empty()) {
        props.Text(kTagAttachDisposition, info.disposition);
    }
    if (info.hidden) {
        props.Long(kTagAttachFlags, kAttachMhtmlRef);
        props.Bool(kTagAttachmentHidden, true);
    }
    props.WriteTo(attach.Get());

    ComPtr<IStream> stream;
    const HRESULT opened = attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                                reinterpret_cast<LPUNKNOWN *>(stream.Put()));
    if (SUCCEEDED(opened) && stream) {
        produce([&](const char *data, size_t length) {
            ULONG written = 0;
            HResultError::Check(stream->Write(data, static_cast<ULONG>(length), &written));
            if (written != length) {
                throw HResultError(STG_E_MEDIUMFULL);
            }
        });
        HResultError::Check(stream->Commit(STGC_DEFAULT));
        stream = ComPtr<IStream>();
    } else {
        std::string data;
        produce([&](const char *bytes, size_t length) { data.append(bytes, length); });
        PropList bin;
        bin.Binary(PR_ATTACH_DATA_BIN, data);
        bin.WriteTo(attach.Get());
    }
    HResultError::Check(attach->SaveChanges(0));
}

bool AttachmentWriter::Embedded(const std::wstring &displayName, const std::function<void(IMessage *inner)> &fill)
{
    ULONG number = 0;
    ComPtr<IAttach> attach;
    HResultError::Check(m_message->CreateAttach(nullptr, 0, &number, attach.Put()));
    PropList props;
    props.Long(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
    props.Long(PR_RENDERING_POSITION, static_cast<LONG>(0xFFFFFFFF));
    props.Text(PR_ATTACH_MIME_TAG_W, L"message/rfc822");
    props.Text(PR_DISPLAY_NAME_W, displayName);
    props.WriteTo(attach.Get());
    ComPtr<IMessage> inner;
    const HRESULT opened = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                                reinterpret_cast<LPUNKNOWN *>(inner.Put()));
    if (FAILED(opened) || !inner) {
        // Never saved: the attachment goes with its last reference.
        attach = ComPtr<IAttach>();
        m_message->DeleteAttach(number, 0, nullptr, 0);
        return false;
    }
    fill(inner.Get());
    HResultError::Check(inner->SaveChanges(0));
    inner = ComPtr<IMessage>();
    HResultError::Check(attach->SaveChanges(0));
    return true;
}

}  // namespace KvxConvSess
