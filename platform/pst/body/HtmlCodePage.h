// The code page of an HTML body and the conversions between its bytes and text. A body's bytes are
// read in the code page its byte-order mark names, else the message's Internet code page, else the
// charset its <meta> names, else the system's ANSI code page. Text is written so that nothing is
// lost: a character the code page cannot hold becomes a numeric character reference.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace KvxPst {

class HtmlCodePage {
public:
    static constexpr UINT kUtf8 = 65001;
    static constexpr UINT kUtf16 = 1200;

    // The code page of html; internetCodePage is the message's PR_INTERNET_CPID, when it has one.
    static UINT Detect(std::span<const BYTE> html, std::optional<UINT> internetCodePage);
    // The charset name HTML uses for a code page ("utf-8", "windows-1252", ...).
    static std::string Name(UINT codePage);
    // The code page of a charset name; nullopt for a name this system does not know.
    static std::optional<UINT> FromName(std::string_view name);

    static std::wstring Decode(std::span<const BYTE> bytes, UINT codePage);
    // Text in the code page; characters it cannot hold become "&#N;".
    static std::string Encode(std::wstring_view text, UINT codePage);
    // Whether this system converts text of the code page.
    static bool Usable(UINT codePage);

private:
    static std::optional<std::string> MetaCharset(std::span<const BYTE> html);
};

}  // namespace KvxPst
