// The namespaces of the server's protocol and the XPath prefixes every envelope and answer is read
// with: mail, l, account and soap, bound in that order. The administrator namespace has no prefix.
#pragma once

namespace Korvex::Rpc::SoapNames {

inline constexpr wchar_t kSoapNs[] = L"http://www.w3.org/2003/05/soap-envelope";
inline constexpr wchar_t kContextNs[] = L"urn:korvex";  // header context, BatchRequest
inline constexpr wchar_t kMailNs[] = L"urn:korvexMail";
inline constexpr wchar_t kAccountNs[] = L"urn:korvexAccount";
inline constexpr wchar_t kAdminNs[] = L"urn:korvexAdmin";

inline constexpr wchar_t kSelectionNamespaces[] =
    L"xmlns:mail='urn:korvexMail' xmlns:l='urn:korvex' xmlns:account='urn:korvexAccount' "
    L"xmlns:soap='http://www.w3.org/2003/05/soap-envelope'";

// The name the client gives itself in the header's userAgent element.
inline constexpr wchar_t kUserAgentName[] = L"Korvex-KVX";
inline constexpr wchar_t kUserAgentNameBES[] = L"Korvex-KXB";

}  // namespace Korvex::Rpc::SoapNames
