// Base64 content transfer encoding (RFC 2045, RFC 4648 alphabet with padding).
#pragma once

#include "mimepp/MimeppApi.h"
#include "mimepp/String.h"

namespace mimepp {

class MIMEPP_API Base64Encoder {
public:
    Base64Encoder();

    // Characters per output line (76 by default); lines end with CR LF. 0 or less: one line.
    void setMaxLineLen(int length);
    // Without this, non-empty output ends with CR LF.
    void setSuppressFinalNewline(bool suppress);

    String encode(const String &data) const;

private:
    int m_maxLineLen;
    bool m_suppressFinalNewline;
};

}  // namespace mimepp
