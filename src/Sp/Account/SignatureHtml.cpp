// Signature HTML between Outlook's files and the server's form, with its pictures.
#include "Account/CSignatureSync.h"

namespace Korvex::Sync {

std::string CSignatureSync::CleanOLHTML(const std::string &source) { return source; }
std::wstring CSignatureSync::DecodeOLSigHtml(const std::string &) { return {}; }
UINT CSignatureSync::SigHtmlCodePage(const std::string &) { return CP_ACP; }
std::string CSignatureSync::EncodeOLSigHtml(const std::wstring &) { return {}; }
std::wstring CSignatureSync::EncodeSigNameForUrl(const std::wstring &name) { return name; }
std::wstring CSignatureSync::DecodeSigNameFromUrl(const std::wstring &encoded) { return encoded; }
std::wstring CSignatureSync::SigImgBriefcaseName(const std::wstring &, const std::wstring &) { return {}; }
void CSignatureSync::ConvertOLHtmlToKWCHtmlAndPushImgs(const std::wstring &, std::wstring &) {}
void CSignatureSync::ConvertKWCHtmlToOLHtmlAndPullImgs(const SignatureRecord &, std::wstring &) {}
bool CSignatureSync::PushSigImgFileToKXS(const std::wstring &, const std::wstring &) { return false; }
bool CSignatureSync::PullSigImgFileFromKXS(const std::wstring &, const std::wstring &) { return false; }
void CSignatureSync::PersistSigHTMLToKXS(const SignatureRecord &) {}

}  // namespace Korvex::Sync
