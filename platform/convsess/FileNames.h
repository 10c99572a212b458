// Attachment file names: never a path, never a control character, and their short forms.
#pragma once

#include <string>

namespace KvxConvSess {

class FileNames {
public:
    // The last component of a name holding "\" or "/", without ".." components, control
    // characters and the blanks and dots that end it.
    static std::wstring Clean(const std::wstring &name);
    // ".pdf" of "report.pdf"; empty when the name has no extension.
    static std::wstring Extension(const std::wstring &name);
    // The 8.3 form: up to eight letters, digits and "_-" of the base ("~1" marks a shortened
    // one), up to three of the extension.
    static std::wstring ShortName(const std::wstring &name);
    // The extension a MIME type's file usually has (".dat" when none is known).
    static std::wstring ExtensionOf(const std::string &mimeType);
    // The MIME type a file name's extension stands for; empty when none is known.
    static std::string TypeOf(const std::wstring &name);
};

}  // namespace KvxConvSess
