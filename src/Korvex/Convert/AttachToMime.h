// One MAPI attachment as one MIME body part: files with their content type, name and byte-order
// mark, attached messages as message/rfc822, attached contacts as vCards.
//   AttachToMime part(attach, "utf-8", 0, &support);
//   if (SUCCEEDED(part.InitAttachToMime())) mime.body().addBodyPart(std::unique_ptr<mimepp::BodyPart>(part.ToMimePart()));
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

#include "Convert/IMimeConvertSupport.h"
#include "KvxExports.h"

namespace mimepp {
class BodyPart;
}

namespace Korvex::Mail {

class KVXRPC_API AttachToMime {
public:
    AttachToMime(IAttach *attach, const char *charset, int nested, IMimeConvertSupport *support);
    ~AttachToMime();
    AttachToMime(const AttachToMime &) = delete;
    AttachToMime &operator=(const AttachToMime &) = delete;

    HRESULT InitAttachToMime();
    // A new part owned by the caller.
    mimepp::BodyPart *ToMimePart();

    static constexpr ULONG kTagCount = 10;
    static constexpr int kNoMark = 6;

private:
    HRESULT LoadAttachmentContent();
    void SetBOM();
    bool ContentTypeFromExtension(const char *extension);
    void AttachEmbeddedMsgContent(mimepp::BodyPart &part);
    const SPropValue *Prop(ULONG index, ULONG tag) const;

    IAttach *m_attach;
    std::string m_charset;
    int m_nested;
    IMimeConvertSupport *m_support;
    SPropValue *m_props = nullptr;
    ULONG m_propCount = 0;
    const char *m_fileName = nullptr;
    std::string m_contentType;
    bool m_hasContentType = false;
    std::string m_content;
    bool m_hasContent = false;
    int m_bom = kNoMark;
};

}  // namespace Korvex::Mail
