// The charset and transfer-encoding choices of outgoing MIME: the charset name of a Windows code
// page, whether a header text needs encoding, and which of 7bit, quoted-printable and base64 suits
// a body.
//   MIME_ENCODING chosen = CharsetUtil::FindBestEncoding(body, length, true, false);
//   CharsetUtil::EncodeBody(chosen, plain, encoded);   // part's Content-Transfer-Encoding: TEFromME(chosen)
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace mimepp {
class String;
}

namespace Korvex::Util {

enum MIME_ENCODING { MIME_ENCODING_7BIT = 0, MIME_ENCODING_QP = 1, MIME_ENCODING_BASE64 = 2 };

class KVXRPC_API CharsetUtil {
public:
    CharsetUtil() = delete;

    // 1 when the text holds a control character (1-31) or a byte at or above 128.
    static int NeedsEncoding(const char *text);
    // The charset name in a new MAPI buffer ("windows-<code page>" for a page not in the table).
    static HRESULT CharsetStringFromCodePageId(unsigned codePage, char *&name);
    // Quoted-printable for "text/..." (any case), base64 otherwise and for null.
    static MIME_ENCODING FindEncoding(const char *contentType);
    // Base64 when 17 % or more of the bytes are special (outside 32-126), quoted-printable when some
    // are or a line is longer than 76, else 7bit; null data or a negative length give base64.
    static MIME_ENCODING FindBestEncoding(const char *data, int length, bool checkForPdf, bool loneLfForcesBase64);
    // The MIME library's transfer-encoding number: 2 7bit, 4 quoted-printable, 5 base64.
    static int TEFromME(MIME_ENCODING encoding);
    static void EncodeBody(MIME_ENCODING encoding, const mimepp::String &input, mimepp::String &output);
};

}  // namespace Korvex::Util
