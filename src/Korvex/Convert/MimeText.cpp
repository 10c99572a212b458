#include "Convert/MimeText.h"

#include "Mapi/CharsetUtil.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"
#include "mimepp/EncodedWord.h"

namespace Korvex::Mail {

std::string EncodedHeaderText(const std::wstring &text, UINT codePage)
{
    const std::string converted = FromWide(text, codePage);
    if (!Util::CharsetUtil::NeedsEncoding(converted.c_str())) {
        return converted;
    }
    char *charset = nullptr;
    Util::CharsetUtil::CharsetStringFromCodePageId(codePage, charset);
    Util::ScopedBuffer<char> charsetHeld(charset);
    mimepp::EncodedWord word(charset ? charset : "utf-8", 'Q', mimepp::String(converted.data(), converted.size()));
    word.assemble();
    return word.getString().c_str();
}

}  // namespace Korvex::Mail
