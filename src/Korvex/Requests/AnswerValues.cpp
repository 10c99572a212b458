#include "Requests/AnswerValues.h"

#include <cerrno>
#include <cwchar>
#include <cwctype>

#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "Xml/XmlUtil.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Requests\\AnswerValues.cpp";

}  // namespace

int AnswerValues::Read(IXMLDOMNode *root, const wchar_t *query, const wchar_t *name, long long &value)
{
    value = 0;
    wchar_t *text = nullptr;
    if (!root || !Util::XmlUtil::FindNodeAttributeValue(root, query, name, text) || !text) {
        Util::XmlUtil::Free(text);
        return 0;
    }
    const wchar_t *start = text;
    while (iswspace(*start)) {
        ++start;
    }
    wchar_t *end = nullptr;
    errno = 0;
    long long parsed = wcstoll(start, &end, 10);
    const bool number = end != start && *end == L'\0' && errno == 0;
    if (!number) {
        KVX_RPC_WARNING(L"Korvex::Rpc::AnswerValues::Read")(L"%s='%s' is not a number, read as 0", name, text);
    }
    Util::XmlUtil::Free(text);
    value = number ? parsed : 0;
    return number ? 1 : -1;
}

long AnswerValues::Long(IXMLDOMNode *root, const wchar_t *query, const wchar_t *name, long absent)
{
    long long value = 0;
    int read = Read(root, query, name, value);
    if (read == 0) {
        return absent;
    }
    if (value < LONG_MIN || value > LONG_MAX) {
        KVX_RPC_WARNING(L"Korvex::Rpc::AnswerValues::Long")(L"%s=%lld is out of range, read as 0", name, value);
        return 0;
    }
    return static_cast<long>(value);
}

unsigned long AnswerValues::ULong(IXMLDOMNode *root, const wchar_t *query, const wchar_t *name, unsigned long absent)
{
    long long value = 0;
    int read = Read(root, query, name, value);
    if (read == 0) {
        return absent;
    }
    if (value < 0 || value > static_cast<long long>(ULONG_MAX)) {
        KVX_RPC_WARNING(L"Korvex::Rpc::AnswerValues::ULong")(L"%s=%lld is out of range, read as 0", name, value);
        return 0;
    }
    return static_cast<unsigned long>(value);
}

bool AnswerValues::Seconds(IXMLDOMNode *root, const wchar_t *query, const wchar_t *name, long long &seconds)
{
    return Read(root, query, name, seconds) != 0;
}

wchar_t *AnswerValues::MapiString(IXMLDOMNode *root, const wchar_t *query, const wchar_t *name)
{
    wchar_t *text = nullptr;
    if (!root || !Util::XmlUtil::FindNodeAttributeValue(root, query, name, text)) {
        return nullptr;
    }
    wchar_t *copy = nullptr;
    Mapi::Memory::CopyString(copy, text);
    Util::XmlUtil::Free(text);
    return copy;
}

}  // namespace Korvex::Rpc
