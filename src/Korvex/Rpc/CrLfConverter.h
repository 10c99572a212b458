// Turns the bare line feeds of an answer into CR LF, piece by piece: a CR that ends one piece
// still counts for an LF that starts the next, so a CR LF split between pieces stays CR LF.
//   CrLfConverter convert;
//   std::vector<char> out(CrLfConverter::MaxOutput(n));
//   size_t written = convert.Convert(piece, n, out.data());
#pragma once

#include <cstddef>

#include "KvxExports.h"

namespace Korvex::Rpc {

class KVXRPC_API CrLfConverter {
public:
    // What the output of a piece of n bytes may need: twice the bytes and two zero bytes.
    static size_t MaxOutput(size_t n) { return 2 * n + 2; }

    // Writes the converted bytes to out (MaxOutput(n) bytes) and returns their count.
    size_t Convert(const char *in, size_t n, char *out);

private:
    bool m_bLastWasCr = false;
};

}  // namespace Korvex::Rpc
