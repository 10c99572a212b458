// The system's own converter of a MAPI message into MIME (the alternative to Outlook's converter
// session for the message classes the MIME settings choose).
//   mimepp::Message mime;
//   MapiToMimeConverter converter(mime, &support);
//   if (SUCCEEDED(converter.Convert(message))) text = mime.getString();
#pragma once

#include "Convert/MapiMessageWrapper.h"

namespace Korvex::Mail {

class KVXRPC_API MapiToMimeConverter {
public:
    MapiToMimeConverter(mimepp::Message &mime, IMimeConvertSupport *support);
    ~MapiToMimeConverter();
    HRESULT Convert(IMessage *message);

private:
    MapiMessageWrapper m_wrapper;
    mimepp::Message &m_mime;
};

}  // namespace Korvex::Mail
