// Reading and writing parameter texts, RFC 2231 sections included (internal).
#pragma once

#include <vector>

#include "mimepp/String.h"

namespace mimepp {

class ParameterCodec {
public:
    // One "attribute=value" as written: the attribute without its "*N" or "*" marks.
    struct Piece {
        String base;
        int section = -1;       // -1: no section number
        bool extended = false;  // written with "*": percent escapes, charset'language' prefix
        String value;           // quotes removed
        String text;            // the piece as it stands in the field
        size_t end = 0;         // position after the piece
    };
    struct Joined {
        String attribute;
        String value;
        String charset;
        String language;
    };

    // Reads the piece starting at pos (after any ";"); an empty base means nothing was there.
    static Piece ReadPiece(const String &s, size_t pos);
    // Joins the pieces of one attribute (sections sorted by number) and decodes them.
    static Joined Join(std::vector<Piece> pieces);
    // The text of a parameter, in sections when its RFC 2231 form is long.
    static String Write(const String &attribute, const String &value, const String &charset,
                        const String &language);
    static bool IsToken(const String &value);
};

}  // namespace mimepp
