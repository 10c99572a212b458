#include "Rpc/CrLfConverter.h"

namespace Korvex::Rpc {

size_t CrLfConverter::Convert(const char *in, size_t n, char *out)
{
    size_t written = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = in[i];
        if (c == '\n' && !m_bLastWasCr) {
            out[written++] = '\r';
        }
        out[written++] = c;
        m_bLastWasCr = c == '\r';
    }
    return written;
}

}  // namespace Korvex::Rpc
