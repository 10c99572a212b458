// Outlook's signature files: the three forms of a signature, its pictures, backups.
#include "Account/CSignatureSync.h"

namespace Korvex::Sync {

bool CSignatureSync::IsSafeSigFileName(const std::wstring &) { return false; }
bool CSignatureSync::CheckSigFileName(const std::wstring &, BOOL) { return false; }
bool CSignatureSync::FileOrDirExists(const std::wstring &) { return false; }
bool CSignatureSync::CreateSigDir(const std::wstring &) { return false; }
bool CSignatureSync::RemoveSigDir(const std::wstring &) { return false; }
bool CSignatureSync::CopySigFile(const std::wstring &, const std::wstring &) { return false; }
bool CSignatureSync::MoveSigFile(const std::wstring &, const std::wstring &) { return false; }
bool CSignatureSync::RemoveDirAndContainedFiles(const wchar_t *) { return false; }
void CSignatureSync::DeleteOLSigFilePlain(const std::wstring &) {}
void CSignatureSync::DeleteOLSigFileRTF(const std::wstring &) {}
void CSignatureSync::DeleteOLSigFilesAndDirHTML(const std::wstring &) {}
void CSignatureSync::DeleteKXSSigFromOL(const std::wstring &) {}
bool CSignatureSync::CreateOLSigFromKXSSig(const SignatureRecord &) { return false; }
void CSignatureSync::CreateOLSigFilePlain(const std::wstring &, const BYTE *, size_t) {}
void CSignatureSync::CreateOLSigFileRTF(const std::wstring &, const BYTE *, size_t) {}
void CSignatureSync::CreateOLSigFilesAndDirHTML(const SignatureRecord &, const std::wstring &, const std::wstring &,
                                                const BYTE *, size_t)
{
}
std::vector<BYTE> CSignatureSync::ReadBodyProp(IMessage *, ULONG) { return {}; }
bool CSignatureSync::BackupOLSig(const std::wstring &, std::wstring &) { return false; }
bool CSignatureSync::RestoreOLSig(const std::wstring &, const std::wstring &) { return false; }
bool CSignatureSync::UnBackupOLSig(const std::wstring &, const std::wstring &) { return false; }
void CSignatureSync::RecoverOLSigBackups(const std::wstring &) {}

}  // namespace Korvex::Sync
