/*
 * Builds and extends a property definition stream in place, writing each value in the machine's
 * own byte order straight from local variables. A new stream takes WriteHeader and then one
 * WriteField, since the header already counts one record. AddField works on a stream that has its
 * header: it reads the count, appends a record through WriteField and stores the raised count. The
 * functions share no state but the stream and its seek pointer, so the order of calls decides
 * where bytes land.
 */
#include "Convert/CUserProperties.h"

#include <cwchar>
#include <vector>

#include "KorvexTrace.h"

namespace Korvex::Mail {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Convert\\CUserProperties.cpp";
const wchar_t kClass[] = L"CUserProperties";

constexpr size_t kMaxDefinedLength = 255;

// The name in the system code page, without terminator.
std::vector<char> AnsiName(const wchar_t *name)
{
    int length = static_cast<int>(wcslen(name));
    int bytes = length ? WideCharToMultiByte(CP_ACP, 0, name, length, nullptr, 0, nullptr, nullptr) : 0;
    std::vector<char> ansi(static_cast<size_t>(bytes > 0 ? bytes : 0));
    if (bytes > 0) {
        WideCharToMultiByte(CP_ACP, 0, name, length, ansi.data(), bytes, nullptr, nullptr);
    }
    return ansi;
}

// A short write counts as a failure even when the stream reports success; it is logged as
// STG_E_MEDIUMFULL, while the caller gets E_FAIL.
HRESULT WriteAll(IStream *stream, const void *data, ULONG size, const wchar_t *field)
{
    ULONG written = 0;
    HRESULT hr = stream->Write(data, size, &written);
    if (FAILED(hr) || written != size) {
        KVX_RPC_ERROR(kClass)(L"Failed to write %s field -- hr: %0x", field, FAILED(hr) ? hr : STG_E_MEDIUMFULL);
        return E_FAIL;
    }
    return S_OK;
}

// The message is itself the format string, so it needs exactly one placeholder, for the HRESULT.
HRESULT Seek(IStream *stream, ULONGLONG offset, const wchar_t *message)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    HRESULT hr = stream->Seek(to, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kClass)(message, hr);
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace

bool CUserProperties::CanDefine(const wchar_t *name)
{
    // The order matters: null is ruled out before wcslen, and the length is bounded before the
    // conversion.
    return name && *name && wcslen(name) <= kMaxDefinedLength && AnsiName(name).size() <= kMaxDefinedLength;
}

HRESULT CUserProperties::WriteHeader(IStream *stream)
{
    if (!stream) {
        return E_FAIL;
    }
    WORD version = cVersion;
    DWORD count = 1;
    if (FAILED(WriteAll(stream, &version, sizeof(version), L"m_wVersion")) ||
        FAILED(WriteAll(stream, &count, sizeof(count), L"m_lCount"))) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CUserProperties::WriteField(IStream *stream, const wchar_t *name)
{
    if (!stream || !CanDefine(name)) {
        return E_FAIL;
    }
    WORD wideLength = static_cast<WORD>(wcslen(name));
    std::vector<char> ansi = AnsiName(name);
    // CanDefine has limited both lengths to 255, so the narrowing to BYTE here and below loses
    // nothing.
    BYTE ansiLength = static_cast<BYTE>(ansi.size());
    BYTE skipFieldLength = static_cast<BYTE>(wideLength);
    DWORD flags = 0x45, dispid = 0, ansiInfo = 0, internalType = 0, skipBlock2 = 0;
    WORD offset = 8;
    // Counts the length byte and the UTF-16 name that follow it: "hobby" gives 2 * 5 + 1 = 11.
    DWORD skipBlock1Size = 2u * wideLength + 1;
    ULONG ignored = 0;
    ULONG wideBytes = 2u * wideLength;
    if (FAILED(WriteAll(stream, &flags, sizeof(flags), L"m_lFlags")) ||
        FAILED(WriteAll(stream, &offset, sizeof(offset), L"m_wOffset")) ||
        FAILED(WriteAll(stream, &dispid, sizeof(dispid), L"m_lDispid")) ||
        FAILED(WriteAll(stream, &wideLength, sizeof(wideLength), L"m_wWideLength"))) {
        return E_FAIL;
    }
    stream->Write(name, wideBytes, &ignored);
    if (FAILED(WriteAll(stream, &ansiLength, sizeof(ansiLength), L"m_bAnsiLength"))) {
        return E_FAIL;
    }
    stream->Write(ansi.data(), static_cast<ULONG>(ansi.size()), &ignored);
    if (FAILED(WriteAll(stream, &ansiInfo, sizeof(ansiInfo), L"m_lAnsiInfo")) ||
        FAILED(WriteAll(stream, &internalType, sizeof(internalType), L"m_lInternalType")) ||
        FAILED(WriteAll(stream, &skipBlock1Size, sizeof(skipBlock1Size), L"m_lSkipBlock1Size")) ||
        FAILED(WriteAll(stream, &skipFieldLength, sizeof(skipFieldLength), L"m_bSkipBlock1FieldLength"))) {
        return E_FAIL;
    }
    stream->Write(name, wideBytes, &ignored);
    return WriteAll(stream, &skipBlock2, sizeof(skipBlock2), L"m_lSkipBlock2");
}

HRESULT CUserProperties::AddField(IStream *stream, const wchar_t *name)
{
    if (!stream || !CanDefine(name)) {
        return E_FAIL;
    }
    STATSTG stat = {};
    // STATFLAG_NONAME leaves the name out, so there is no string to free.
    HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kClass)(L"Failed to get stream size -- hr: %0x", hr);
        return E_FAIL;
    }
    ULONGLONG end = stat.cbSize.QuadPart;
    // The count follows the two-byte version, hence offset 2.
    if (FAILED(Seek(stream, 2, L"Failed to set seek pointer for count -- hr: %0x"))) {
        return E_FAIL;
    }
    DWORD count = 0;
    ULONG read = 0;
    hr = stream->Read(&count, sizeof(count), &read);
    if (FAILED(hr) || read != sizeof(count)) {
        KVX_RPC_ERROR(kClass)(L"Failed to read m_lCount field -- hr: %0x", hr);
        return E_FAIL;
    }
    // The record goes in whole at the end first; only then is the count raised.
    if (FAILED(Seek(stream, end, L"Failed to set seek pointer to the end -- hr: %0x")) ||
        FAILED(WriteField(stream, name))) {
        return E_FAIL;
    }
    // Reading and appending moved the pointer; without this seek the count would land behind the
    // new record.
    if (FAILED(Seek(stream, 2, L"Failed to set seek pointer for count after reading it -- hr: %0x"))) {
        return E_FAIL;
    }
    ++count;
    // Success leaves the pointer at byte 6, not at the end.
    return WriteAll(stream, &count, sizeof(count), L"m_lCount");
}

}  // namespace Korvex::Mail
