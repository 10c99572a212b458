#include "Convert/AttachToMime.h"

#include <mapiutil.h>

#include <cstring>
#include <memory>
#include <string>

#include "Convert/M2VCardConverter.h"
#include "Convert/MapiMessageWrapper.h"
#include "KorvexTrace.h"
#include "Mapi/CharsetUtil.h"
#include "Mapi/Memory.h"
#include "ScopedInterface.h"
#include "mimepp/mimepp.h"

namespace Korvex::Mail {

namespace {

using Util::ScopedInterface;

const wchar_t kSource[] = L"Convert/AttachToMime";

constexpr ULONG kPrAttachContentIdA = PROP_TAG(PT_STRING8, 0x3712);
constexpr ULONG kPrAttachContentLocationA = PROP_TAG(PT_STRING8, 0x3713);
constexpr ULONG kPrAttachContentDispositionA = PROP_TAG(PT_STRING8, 0x3716);

enum Slot : ULONG {
    kMethod = 0, kContentId = 1, kLongName = 2, kShortName = 3, kMimeTag = 4, kDisplayName = 5, kLocation = 6,
    kDisposition = 7, kExtension = 8, kData = 9
};

const ULONG kAttachPropTags[AttachToMime::kTagCount + 1] = {
    AttachToMime::kTagCount, PR_ATTACH_METHOD, kPrAttachContentIdA, PR_ATTACH_LONG_FILENAME_A,
    PR_ATTACH_FILENAME_A, PR_ATTACH_MIME_TAG_A, PR_DISPLAY_NAME_A, kPrAttachContentLocationA,
    kPrAttachContentDispositionA, PR_ATTACH_EXTENSION_A, PR_ATTACH_DATA_BIN};

// Byte-order marks, tested in this order.
const struct {
    const char *bytes;
    size_t length;
    const char *charset;
} kMarks[] = {{"\x00\x00\xFE\xFF", 4, "UTF-32BE"},
              {"\xFF\xFE\x00\x00", 4, "UTF-32LE"},
              {"\xFE\xFF", 2, "UTF-16BE"},
              {"\xFF\xFE", 2, "UTF-16LE"},
              {"\xEF\xBB\xBF", 3, "UTF-8"}};

void AddField(mimepp::Entity &part, const char *name, const std::string &text)
{
    part.headers().addField(std::make_unique<mimepp::Field>(name, text.c_str()));
}

}  // namespace

AttachToMime::AttachToMime(IAttach *attach, const char *charset, int nested, IMimeConvertSupport *support)
    : m_attach(attach), m_charset(charset ? charset : "utf-8"), m_nested(nested), m_support(support)
{
}

AttachToMime::~AttachToMime()
{
    Mapi::Memory::FreeBuffer(m_props);
}

const SPropValue *AttachToMime::Prop(ULONG index, ULONG tag) const
{
    return m_props && index < m_propCount && m_props[index].ulPropTag == tag ? &m_props[index] : nullptr;
}

HRESULT AttachToMime::InitAttachToMime()
{
    if (!m_attach) {
        return E_INVALIDARG;
    }
    const HRESULT hr =
        m_attach->GetProps(reinterpret_cast<SPropTagArray *>(const_cast<ULONG *>(kAttachPropTags)), 0, &m_propCount, &m_props);
    if (FAILED(hr)) {
        return hr;
    }
    if (!Prop(kMethod, PR_ATTACH_METHOD)) {
        return 0x80040202;
    }
    LoadAttachmentContent();
    SetBOM();
    for (ULONG slot : {kLongName, kShortName, kDisplayName}) {
        if (const SPropValue *name = Prop(slot, kAttachPropTags[1 + slot])) {
            m_fileName = name->Value.lpszA;
            break;
        }
    }
    if (const SPropValue *tag = Prop(kMimeTag, PR_ATTACH_MIME_TAG_A)) {
        m_contentType = tag->Value.lpszA;
        m_hasContentType = true;
    } else if (const SPropValue *extension = Prop(kExtension, PR_ATTACH_EXTENSION_A)) {
        m_hasContentType = ContentTypeFromExtension(extension->Value.lpszA);
    }
    return hr;
}

HRESULT AttachToMime::LoadAttachmentContent()
{
    if (Prop(kMethod, PR_ATTACH_METHOD)->Value.l != ATTACH_BY_VALUE) {
        return 0x80040301;
    }
    if (const SPropValue *data = Prop(kData, PR_ATTACH_DATA_BIN)) {
        m_content.assign(reinterpret_cast<const char *>(data->Value.bin.lpb), data->Value.bin.cb);
        m_hasContent = true;
        return S_OK;
    }
    if (!m_props || PROP_TYPE(m_props[kData].ulPropTag) != PT_ERROR || m_props[kData].Value.err != MAPI_E_NOT_ENOUGH_MEMORY) {
        return MAPI_E_NOT_FOUND;
    }
    ScopedInterface<IStream> stream;
    HRESULT hr = m_attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_READ, 0,
                                        reinterpret_cast<IUnknown **>(stream.Out()));
    if (FAILED(hr)) {
        return hr;
    }
    STATSTG stat{};
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr) || stat.cbSize.QuadPart > 0x7FFFFFFF) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    m_content.assign(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
    ULONG total = 0;
    while (total < m_content.size()) {
        ULONG read = 0;
        hr = stream->Read(m_content.data() + total, static_cast<ULONG>(m_content.size()) - total, &read);
        if (FAILED(hr) || read == 0) {
            break;
        }
        total += read;
    }
    m_content.resize(total);
    m_hasContent = true;
    return S_OK;
}

void AttachToMime::SetBOM()
{
    const SPropValue *tag = Prop(kMimeTag, PR_ATTACH_MIME_TAG_A);
    if (!m_hasContent || (tag && _strnicmp(tag->Value.lpszA, "text/", 5) != 0)) {
        return;
    }
    for (int i = 0; i < static_cast<int>(sizeof(kMarks) / sizeof(kMarks[0])); ++i) {
        if (kMarks[i].length < m_content.size() && std::memcmp(m_content.data(), kMarks[i].bytes, kMarks[i].length) == 0) {
            m_bom = i;
            return;
        }
    }
}

bool AttachToMime::ContentTypeFromExtension(const char *extension)
{
    if (!extension || !*extension) {
        return false;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, extension, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    char value[256] = {};
    DWORD size = sizeof(value) - 1;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExA(key, "Content Type", nullptr, &type, reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        return false;
    }
    m_contentType = value;
    return !m_contentType.empty();
}

mimepp::BodyPart *AttachToMime::ToMimePart()
{
    auto part = std::make_unique<mimepp::BodyPart>();
    if (const SPropValue *id = Prop(kContentId, kPrAttachContentIdA)) {
        AddField(*part, "Content-ID", std::string("<") + id->Value.lpszA + ">");
    }
    if (const SPropValue *location = Prop(kLocation, kPrAttachContentLocationA)) {
        AddField(*part, "Content-Location", location->Value.lpszA);
    }
    const SPropValue *method = Prop(kMethod, PR_ATTACH_METHOD);
    if (method && method->Value.l == ATTACH_EMBEDDED_MSG) {
        AttachEmbeddedMsgContent(*part);
        return part.release();
    }
    const SPropValue *disposition = Prop(kDisposition, kPrAttachContentDispositionA);
    mimepp::DispositionType &type = part->headers().contentDisposition();
    type.setType(disposition ? disposition->Value.lpszA : "attachment");
    if (m_fileName) {
        type.setFilename(m_fileName);
    }
    if (m_hasContentType) {
        const std::string charset = m_bom != kNoMark ? kMarks[m_bom].charset : m_charset;
        AddField(*part, "Content-Type", m_contentType + "; charset=" + charset + ";");
        if (m_fileName) {
            part->headers().contentType().setName(m_fileName);
        }
    }
    if (method && method->Value.l == ATTACH_BY_VALUE) {
        const size_t skip = m_bom != kNoMark ? kMarks[m_bom].length : 0;
        const mimepp::String content(m_content.data() + skip, m_content.size() - skip);
        const Util::MIME_ENCODING encoding =
            m_hasContentType ? Util::CharsetUtil::FindEncoding(m_contentType.c_str()) : Util::MIME_ENCODING_BASE64;
        mimepp::String encoded;
        Util::CharsetUtil::EncodeBody(encoding, content, encoded);
        AddField(*part, "Content-Transfer-Encoding", encoding == Util::MIME_ENCODING_QP ? "Quoted-printable" : "Base64");
        part->body().setString(encoded);
    }
    return part.release();
}

void AttachToMime::AttachEmbeddedMsgContent(mimepp::BodyPart &part)
{
    const wchar_t *function = L"AttachToMime::AttachEmbeddedMsgContent";
    ScopedInterface<IMessage> message;
    if (FAILED(m_attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                      reinterpret_cast<IUnknown **>(message.Out()))) ||
        !message) {
        return;
    }
    MapiMessageWrapper wrapper(m_support);
    if (FAILED(wrapper.Initialize(message.Get()))) {
        return;
    }
    const SPropValue *name = Prop(kDisplayName, PR_DISPLAY_NAME_A);
    if (wrapper.IsContact()) {
        Mapi::M2VCardConverter converter(message.Get());
        std::wstring contactName;
        std::string vcard;
        const HRESULT hr = converter.Convert(contactName, vcard);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"Failed to convert vCard : 0x%x", static_cast<unsigned>(hr));
            return;
        }
        AddField(part, "Content-Type", "text/x-vcard; charset=utf-7;");
        AddField(part, "Content-Transfer-Encoding", "7bit");
        mimepp::DispositionType &type = part.headers().contentDisposition();
        type.setType("attachment");
        if (name) {
            type.setFilename((std::string(name->Value.lpszA) + ".vcf").c_str());
        }
        part.body().setString(mimepp::String(vcard.data(), vcard.size()));
        return;
    }
    mimepp::Message nested;
    wrapper.ToMime(nested, m_nested);
    AddField(part, "Content-Type", "message/rfc822; charset=utf-7;");
    AddField(part, "Content-Transfer-Encoding", "7bit");
    mimepp::DispositionType &type = part.headers().contentDisposition();
    type.setType("attachment");
    if (name) {
        type.setFilename(name->Value.lpszA);
    }
    part.body().setString(nested.getString());
}

}  // namespace Korvex::Mail
