// Signature HTML between Outlook's files and the server's form: picture references rewritten
// both ways, the pictures moved through the Briefcase, the text's code page, and the create call.
#include "Account/CSignatureSync.h"

#include <cwctype>
#include <iterator>

#include "Account/AccountSyncSupport.h"
#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Requests/CreateSignatureRequest.h"
#include "Requests/SignatureProvider.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/SoapFaultResponse.h"

namespace Korvex::Sync {

namespace {

using AccountSync::Comment;
using AccountSync::Error;
using AccountSync::Warning;

// Used as the source-file argument of the Warning and Error calls here, always next to __LINE__.
constexpr const wchar_t *kSource = L"src\\Sp\\Account\\SignatureHtml.cpp";
// Marker appended to server HTML on its way to Outlook. CleanOLHTML erases this exact text on the
// way back, so both spellings must change together. It must stay lower case, because the eraser
// lower-cases the text but not its literal.
constexpr const wchar_t *kPadding = L"<br kvx-padding=\"1\">";
constexpr size_t npos = std::wstring::npos;

#define KVX_SIGHTML_NAME(name) L"Korvex::Sync::CSignatureSync::" L## #name

// Lowers one wchar_t at a time, so the result has the same length as the input. Both converters
// rely on this: an offset found in the lower-case copy is used directly on the original HTML.
std::wstring LowerCopy(const std::wstring &text)
{
    std::wstring lower(text);
    for (wchar_t &c : lower) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return lower;
}

// `from` must not be empty, since an empty string is found at every position.
std::wstring ReplaceAll(std::wstring text, const wchar_t *from, const wchar_t *to)
{
    const std::wstring f(from);
    const std::wstring t(to);
    // The search resumes behind the inserted text. Without that, replacing "%" with "%25" would
    // find its own "%" again and never end.
    for (size_t p = text.find(f); p != npos; p = text.find(f, p + t.size())) {
        text.replace(p, f.size(), t);
    }
    return text;
}

// The HTML is passed as an argument and not as the format, so percent signs in it are not read as
// conversions.
void DumpBetweenRules(const wchar_t *title, const std::wstring &html)
{
    const std::wstring rule(77, L'-');
    Comment()(L"%ls", rule.c_str());
    Comment()(L"%ls", title);
    Comment()(L"%ls", rule.c_str());
    Comment()(L"%ls", html.c_str());
    Comment()(L"%ls", rule.c_str());
}

// The one signature a create call carries.
class SingleSignature : public Rpc::SignatureProvider {
public:
    // Keeps a reference and no copy. The record must outlive this object, and the pointers handed
    // out hold only while its strings stay unchanged.
    explicit SingleSignature(const SignatureRecord &record) : m_record(record) {}
    virtual ~SingleSignature() = default;
    int GetCount() override { return 1; }
    const wchar_t *GetFirstExtra(int index) override { return index == 0 ? m_record.id.c_str() : nullptr; }
    const wchar_t *GetSecondExtra(int index) override { return index == 0 ? m_record.name.c_str() : nullptr; }
    const wchar_t *GetContentType(int index) override { return index == 0 ? m_record.type.c_str() : nullptr; }
    const wchar_t *GetPlainText(int index) override { return index == 0 ? m_record.plain.c_str() : nullptr; }
    const wchar_t *GetHtmlText(int index) override { return index == 0 ? m_record.html.c_str() : nullptr; }

private:
    const SignatureRecord &m_record;
};

// The extension of a Briefcase name for a picture file: letters and digits only, so that the
// local name stays a plain file name; empty otherwise.
std::wstring PictureExtension(const std::wstring &briefcaseName, size_t room)
{
    // The last dot counts: "a.b.png" gives "png". A name with no dot, one ending in a dot, or an
    // extension longer than `room` gives an empty result, and the caller then uses the bare stem.
    const size_t dot = briefcaseName.rfind(L'.');
    if (dot == npos) {
        return {};
    }
    std::wstring extension = briefcaseName.substr(dot + 1);
    if (extension.empty() || extension.size() > room) {
        return {};
    }
    for (wchar_t c : extension) {
        // iswalnum may also accept letters beyond ASCII, depending on the locale, so the range
        // test is needed as well.
        if (!std::iswalnum(c) || c > 0x7F) {
            return {};
        }
    }
    return extension;
}

// Resolves "." and ".." by text alone; the file need not exist.
bool FullPath(const std::wstring &path, std::wstring &full)
{
    wchar_t buffer[MAX_PATH * 2];
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, buffer, nullptr);
    // Zero means failure. When the buffer is too small the call returns the size it needs, so a
    // value at or above the capacity means that `buffer` holds no usable path.
    if (n == 0 || n >= MAX_PATH * 2) {
        return false;
    }
    full.assign(buffer, n);
    return true;
}

}  // namespace

// The six characters a relative picture reference escapes, in the order they are encoded; decoding
// runs the other way, so "%25" comes back last.
constexpr const wchar_t *kNameCodes[][2] = {
    {L"%", L"%25"}, {L"[", L"%5b"}, {L"]", L"%5d"}, {L"{", L"%7b"}, {L"}", L"%7d"}, {L" ", L"%20"},
};

// "%" has to be encoded first, or the percent signs added by the other codes would be encoded
// again. "100% [x]" becomes "100%25 [x]" and ends as "100%25%20%5bx%5d".
std::wstring CSignatureSync::EncodeSigNameForUrl(const std::wstring &name)
{
    std::wstring text = name;
    for (const auto &code : kNameCodes) {
        text = ReplaceAll(text, code[0], code[1]);
    }
    return text;
}

// Walks the table backwards so that "%25" is decoded last. "%255b" then yields the literal text
// "%5b"; decoding "%25" first would produce "%5b" too early and turn it into "[".
std::wstring CSignatureSync::DecodeSigNameFromUrl(const std::wstring &encoded)
{
    std::wstring text = encoded;
    for (size_t i = std::size(kNameCodes); i-- > 0;) {
        text = ReplaceAll(text, kNameCodes[i][1], kNameCodes[i][0]);
    }
    return text;
}

std::wstring CSignatureSync::SigImgBriefcaseName(const std::wstring &sigName, const std::wstring &fileName)
{
    return L"KvxSignatureImage_" + LowerCopy(sigName) + L"_" + LowerCopy(fileName);
}

// Gives an empty string when there is no store, no context or no address. The caller treats that
// as a normal case and leaves out the "/home/" link.
std::wstring CSignatureSync::OwnerEmailOfStore()
{
    if (!m_pStore) {
        return {};
    }
    Store::IStoreContext *context = nullptr;
    if (!Store::g_StoreContextManager.GetContextForStore(m_pStore, &context, 0) || !context) {
        return {};
    }
    const wchar_t *email = context->GetStoreOwnerEmail();
    // Copied before Release, because the pointer comes from the context and may not outlive it.
    std::wstring address = email ? email : L"";
    context->Release();
    return address;
}

// Tells whether a decoded reference names a file directly inside "<name>_files". For the signature
// "Work", "Work_files/image001.png" passes, "Work_files/../x.png" resolves to a path outside and
// fails, and "Work_files/sub/a.png" fails because it lies one level deeper.
bool CSignatureSync::IsInsideSigPictureFolder(const std::wstring &name, const std::wstring &relative) const
{
    // Drive letters, stream names and rooted paths are refused before the reference is appended to
    // the signatures path, which must itself end in a separator.
    if (relative.empty() || relative.find(L':') != npos || relative[0] == L'/' || relative[0] == L'\\') {
        return false;
    }
    std::wstring folder;
    std::wstring file;
    std::wstring local = relative;
    for (wchar_t &c : local) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    // Both sides are resolved in the same way, so the prefix comparison below sees no ".." parts.
    // The trailing backslash on the folder keeps "Work_files2\a.png" from matching "Work_files".
    if (!FullPath(m_strWinSigsPath + name + L"_files\\", folder) || !FullPath(m_strWinSigsPath + local, file)) {
        return false;
    }
    // The length test comes first: it refuses the folder itself and ensures that `file` has enough
    // characters for the comparison, which ignores case.
    if (file.size() <= folder.size() || CompareStringOrdinal(file.c_str(), static_cast<int>(folder.size()),
                                                             folder.c_str(), static_cast<int>(folder.size()),
                                                             TRUE) != CSTR_EQUAL) {
        return false;
    }
    return file.find(L'\\', folder.size()) == npos;
}

// Rewrites `html` in place and uploads each embedded picture as it goes. Problems are recorded
// through AddSigSyncFailure and the method then returns normally, so the caller gets the HTML with
// the changes made so far.
void CSignatureSync::ConvertOLHtmlToKWCHtmlAndPushImgs(const std::wstring &name, std::wstring &html)
{
    const wchar_t *const self = KVX_SIGHTML_NAME(ConvertOLHtmlToKWCHtmlAndPushImgs);
    DumpBetweenRules(L"Original HTML", html);
    const std::wstring lowerName = LowerCopy(name);
    // Tags are searched in this copy and edits are made in `html`. The two must match position for
    // position, so the copy is rebuilt after each edit.
    std::wstring lower = LowerCopy(html);
    bool malformed = false;
    bool pictureFailed = false;
    int rewritten = 0;
    std::wstring email;
    bool emailKnown = false;
    size_t pos = lower.find(L"<img");
    while (pos != npos) {
        const size_t end = lower.find(L'>', pos);
        if (end == npos) {
            Warning(kSource, self, __LINE__)(L"Malformed sig HTML - No closing tag for <img>");
            malformed = true;
            break;
        }
        const std::wstring tag = lower.substr(pos, end - pos + 1);
        Comment()(L"Found <img>:");
        Comment()(L"%ls", tag.c_str());
        const size_t src = tag.find(L"src=\"");
        if (src == npos) {
            Warning(kSource, self, __LINE__)(L"Malformed sig HTML - No 'src' attr");
            malformed = true;
            break;
        }
        const size_t close = tag.find(L'"', src + 5);
        if (close == npos) {
            Warning(kSource, self, __LINE__)(L"Malformed sig HTML - No closing quote on src attr");
            malformed = true;
            break;
        }
        const size_t valueStart = src + 5;
        // An embedded picture is recognised by "/image" inside the src value; other pictures are
        // links and keep their tag.
        const size_t image = tag.find(L"/image", valueStart);
        if (image == npos || image >= close) {
            Comment()(L"Skipping LINKED img");
            pos = lower.find(L"<img", end + 1);
            continue;
        }
        // Checks up to three characters after "/image", stopping at the closing quote.
        // "work_files/image001.png" passes with 0, 0, 1, while "/images/logo.png" fails on the "s"
        // and stays a link.
        bool digits = true;
        for (size_t i = image + 6; i < image + 9 && i < close; ++i) {
            digits = digits && std::iswdigit(tag[i]);
        }
        if (!digits) {
            Comment()(L"Skipping LINKED img due to nondigit");
            pos = lower.find(L"<img", end + 1);
            continue;
        }
        Comment()(L"Found EMBEDDED graphic -> fix up src attribute...");
        // `valueStart` counts from the start of the tag, so `pos` is added to reach the same place
        // in `html`. This copy keeps its case for the local path; the lower-case one supplies the
        // Briefcase name.
        const std::wstring reference = html.substr(pos + valueStart, close - valueStart);
        const std::wstring lowerReference = tag.substr(valueStart, close - valueStart);
        Comment()(L"OL FolderAndFilename: '%ls'", reference.c_str());
        const std::wstring decoded = DecodeSigNameFromUrl(reference);
        // The reference comes from the HTML and decides which local file gets uploaded, so it is
        // tested before anything is rewritten or sent. A refused picture keeps its src and the
        // scan goes on.
        if (!IsInsideSigPictureFolder(name, decoded)) {
            Warning(kSource, self, __LINE__)(L"SIGSYNC: Picture '%ls' is outside the signature's own folder - left as it is",
                                             reference.c_str());
            pos = lower.find(L"<img", end + 1);
            continue;
        }
        const size_t slash = lowerReference.rfind(L'/');
        const std::wstring file = slash == npos ? lowerReference : lowerReference.substr(slash + 1);
        const std::wstring briefcase = L"KvxSignatureImage_" + lowerName + L"_" + file;
        const std::wstring dfsrc = L"dfsrc=\"doc:briefcase/" + briefcase + L"\"";
        Comment()(L"KWC Briefcase name: '%ls'", briefcase.c_str());
        Comment()(L"KWC dfsrc: '%ls'", dfsrc.c_str());
        // The owner's address is looked up at the first embedded picture only. The flag is
        // separate from the string because an empty address is also an answer and must not cause
        // another lookup.
        if (!emailKnown) {
            email = OwnerEmailOfStore();
            emailKnown = true;
        }
        // The dfsrc attribute is written in either case, since the way back to Outlook finds
        // embedded pictures by it. For "Work" and "image001.png" its value is
        // "doc:briefcase/KvxSignatureImage_work_image001.png".
        const std::wstring attribute =
            email.empty() ? dfsrc : L"src=\"/home/" + email + L"/Briefcase/" + briefcase + L"\" " + dfsrc;
        Comment()(L"KWC src and dfsrc: '%ls'", attribute.c_str());
        html.replace(pos + src, close - src + 1, attribute);
        ++rewritten;
        // The tag has already been rewritten here. A failed upload stops the loop, so later
        // pictures keep their Outlook references.
        if (!PushSigImgFileToKXS(m_strWinSigsPath + decoded, briefcase)) {
            Error(kSource, self, __LINE__)(L"Failed to push sig img to briefcase - see earlier in log for error");
            pictureFailed = true;
            break;
        }
        lower = LowerCopy(html);
        // Continues behind the inserted attribute, so the new text is not scanned again.
        pos = lower.find(L"<img", pos + src + attribute.size() + 1);
    }
    // `pictureFailed` can only be set after `rewritten` was raised, so testing it inside this
    // branch loses no failure.
    if (rewritten > 0) {
        DumpBetweenRules(L"Fixed-up HTML:", html);
        if (pictureFailed) {
            AddSigSyncFailure(name, L"Failed to save signature graphic to server.", TRUE, TRUE);
        }
    } else {
        Comment()(L"... no HTML changes reqd");
    }
    if (malformed) {
        AddSigSyncFailure(name, L"Failed to parse Outlook signature.", TRUE, TRUE);
    }
}

// The way back: pictures with a "doc:" dfsrc are downloaded into the signature's folder and their
// tags point there. Unlike the other direction, a failure here ends in ThrowSigSyncError.
void CSignatureSync::ConvertKWCHtmlToOLHtmlAndPullImgs(const SignatureRecord &record, std::wstring &html)
{
    const wchar_t *const self = KVX_SIGHTML_NAME(ConvertKWCHtmlToOLHtmlAndPullImgs);
    Comment()(L"Sig name: '%ls'", record.name.c_str());
    DumpBetweenRules(L"Original HTML", html);
    const std::wstring lowerName = LowerCopy(record.name);
    // The encoded name goes into the src attribute only; the folder on disk uses the plain
    // lower-case name.
    const std::wstring encodedName = EncodeSigNameForUrl(lowerName);
    std::wstring lower = LowerCopy(html);
    const bool padded = lower.find(LowerCopy(kPadding)) != npos;
    bool malformed = false;
    bool pictureFailed = false;
    bool changed = false;
    int counter = 1;
    size_t pos = lower.find(L"<img");
    while (pos != npos) {
        const size_t end = lower.find(L'>', pos);
        if (end == npos) {
            Warning(kSource, self, __LINE__)(L"Malformed sig HTML - No closing tag for <img>");
            malformed = true;
            break;
        }
        std::wstring tag = lower.substr(pos, end - pos + 1);
        // Kept because `tag` changes length below, while the search for the original spelling
        // needs the extent of the untouched tag.
        const size_t tagLength = tag.size();
        Comment()(L"Found <img>:");
        Comment()(L"%ls", tag.c_str());
        size_t src = tag.find(L"src=\"");
        // Accepts src only after a blank or line break. Otherwise the "src=" at the end of
        // "dfsrc=" or "data-mce-src=" would be taken for the real attribute.
        while (src != npos && !(src > 0 && (tag[src - 1] == L'\n' || tag[src - 1] == L'\r' || tag[src - 1] == L' '))) {
            src = tag.find(L"src=\"", src + 1);
        }
        if (src != npos) {
            const size_t close = tag.find(L'"', src + 5);
            if (close == npos) {
                Warning(kSource, self, __LINE__)(L"Malformed sig HTML - No closing quote on 'src' attr");
                malformed = true;
                break;
            }
            // A blank takes the attribute's place so that its neighbours do not run together.
            tag.replace(src, close - src + 1, L" ");
        }
        const size_t mce = tag.find(L"data-mce-src=\"");
        if (mce != npos) {
            const size_t close = tag.find(L'"', mce + 14);
            if (close == npos) {
                Warning(kSource, self, __LINE__)(L"Malformed sig HTML - No closing quote on 'data-mce-src' attr");
                malformed = true;
                break;
            }
            tag.erase(mce, close - mce + 1);
        }
        // Searched only after both removals, because they shift the offsets in `tag`.
        const size_t dfsrc = tag.size() > 5 ? tag.find(L"dfsrc=\"", 5) : npos;
        if (dfsrc == npos) {
            Comment()(L"No 'dfsrc' attr...skipping this <img>");
            // The removals were made on the copy alone, so a skipped picture keeps its src in
            // `html`.
            pos = lower.find(L"<img", end + 1);
            continue;
        }
        const size_t dfsrcClose = tag.find(L'"', dfsrc + 7);
        if (dfsrcClose == npos) {
            Warning(kSource, self, __LINE__)(L"Malformed sig HTML - No closing quote on 'dfsrc' attr");
            malformed = true;
            break;
        }
        const size_t doc = tag.find(L"doc:", dfsrc + 7);
        if (doc == npos || doc >= dfsrcClose) {
            Comment()(L"Skipping LINKED img");
            pos = lower.find(L"<img", end + 1);
            continue;
        }
        Comment()(L"Graphic is EMBEDDED -> reqs conversion to OL-style...");
        const std::wstring path = tag.substr(doc + 4, dfsrcClose - doc - 4);
        // The Briefcase name as the server wrote it, not lower-cased.
        std::wstring original = path;
        // `path` is lower case and its offset in `tag` may have moved. It is therefore found again
        // in the untouched lower-case tag, whose offsets also fit `html`, and read from there in
        // its original case.
        const size_t at = lower.substr(pos, tagLength).find(L"doc:" + path);
        if (at != npos) {
            original = html.substr(pos + at + 4, path.size());
        }
        const size_t slash = original.rfind(L'/');
        const std::wstring briefcase = slash == npos ? original : original.substr(slash + 1);
        Comment()(L"Briefcase filename: '%ls'", briefcase.c_str());
        // Local names come from a counter and not from the server's name. The first embedded
        // picture, "KvxSignatureImage_work_logo.png", is stored as "Image001.png".
        wchar_t local[32];
        swprintf(local, 32, L"Image%03d", counter);
        const std::wstring stem = local;
        // Limits the whole file name to 30 characters: "Image001" has 8 and the dot takes one,
        // which leaves 21 for the extension.
        const std::wstring extension = PictureExtension(briefcase, 30 - stem.size() - 1);
        const std::wstring fileName = extension.empty() ? stem : stem + L"." + extension;
        ++counter;
        tag.replace(dfsrc, dfsrcClose - dfsrc + 1, L"src=\"" + encodedName + L"_files/" + fileName + L"\"");
        html.replace(pos, end - pos + 1, tag);
        changed = true;
        // Written to the folder that the new src names, with a backslash and without URL encoding.
        if (!PullSigImgFileFromKXS(briefcase, m_strWinSigsPath + lowerName + L"_files\\" + fileName)) {
            Error(kSource, self, __LINE__)(L"Failed to pull sig img from briefcase - see earlier in log for error");
            pictureFailed = true;
            break;
        }
        lower = LowerCopy(html);
        // `tag` now has its final length, so this continues right after the rewritten element.
        pos = lower.find(L"<img", pos + tag.size());
    }
    // `padded` was read before the loop, so a text that already carries the marker does not gain a
    // second one on each round trip.
    if (!padded) {
        html += kPadding;
        changed = true;
    }
    if (changed) {
        DumpBetweenRules(L"\nFixed-up HTML:", html);
    } else {
        Comment()(L"... no HTML changes reqd");
    }
    if (pictureFailed) {
        AddSigSyncFailure(record.name, L"Failed to retrieve signature graphic from server.", FALSE, TRUE);
    }
    if (malformed) {
        AddSigSyncFailure(record.name, L"Failed to parse server signature.", FALSE, TRUE);
    }
    // The specific failures are recorded first, so they are kept when this general error is
    // raised.
    if (pictureFailed || malformed) {
        ThrowSigSyncError(L"Failed to generate Outlook signature", L"SIGSYNC: Failed to rgenerate Outlook signature", self,
                          __LINE__, FALSE, TRUE);
    }
}

// A missing connection counts as a failed transfer, just like a false result from the connection.
// Both callers stop at the first failure.
bool CSignatureSync::PushSigImgFileToKXS(const std::wstring &localPath, const std::wstring &briefcaseName)
{
    Comment()(L"Pushing '%ls' to briefcase '%ls'", localPath.c_str(), briefcaseName.c_str());
    if (!m_pConnection || !m_pConnection->PersistImgFileToKXS(localPath, briefcaseName)) {
        return false;
    }
    Comment()(L"...success");
    return true;
}

bool CSignatureSync::PullSigImgFileFromKXS(const std::wstring &briefcaseName, const std::wstring &localPath)
{
    Comment()(L"Pulling briefcase item '%ls' to '%ls'", briefcaseName.c_str(), localPath.c_str());
    if (!m_pConnection || !m_pConnection->GetImgFileFromKXS(briefcaseName, localPath)) {
        return false;
    }
    Comment()(L"... success");
    return true;
}

// Needs m_pConnection to be set. Only SOAP faults are handled here; any other exception passes to
// the caller.
void CSignatureSync::PersistSigHTMLToKXS(const SignatureRecord &record)
{
    const wchar_t *const self = KVX_SIGHTML_NAME(PersistSigHTMLToKXS);
    SingleSignature provider(record);
    try {
        Rpc::CreateSignatureRequest request(&provider, record.name.c_str());
        Rpc::Response *answer = nullptr;
        m_pConnection->SendRequestSynchronousKC(request, &answer, self, __LINE__);
        // The content of the answer is not read: the absence of a fault counts as success.
        Rpc::Response::Manager::DeleteResponse(answer);
    } catch (const Rpc::SoapFaultResponse &fault) {
        // Null texts become empty strings, since a std::wstring must not be built from a null
        // pointer.
        const std::wstring code = fault.ErrorCode() ? fault.ErrorCode() : L"";
        const std::wstring message = fault.ExcepText() ? fault.ExcepText() : L"";
        Comment()(L"SIGSYNC: %ls", code.c_str());
        Comment()(L"SIGSYNC: %ls", message.c_str());
        // The signature limit is recognised by the fault code, the next two cases by the wording
        // of the server's message. A change in that wording would send them to the last branch.
        if (code.find(L"TOO_MANY_SIGNATURES") != npos) {
            Warning(kSource, self, __LINE__)(L"SIGSYNC: limit exceeded");
            AddSigSyncFailure(record.name, L"The maximum number of signatures allowed on the server has been exceeded.",
                              TRUE, TRUE);
        } else if (message.find(L" already exists") != npos) {
            // A signature that already exists is logged but not recorded as a failure.
            Warning(kSource, self, __LINE__)(L"SIGSYNC: Element already added");
        } else if (message.find(L"is longer than the limited value") != npos) {
            Error(kSource, self, __LINE__)(L"SIGSYNC: Sig too long");
            AddSigSyncFailure(record.name,
                              L"The signature exceeds the maximum size allowed by the server. This may be because the "
                              L"Outlook signature contains a graphic. This is not yet supported.",
                              TRUE, TRUE);
        } else {
            // An unrecognised fault records the server's own text, which may be empty.
            AddSigSyncFailure(record.name, message, TRUE, TRUE);
        }
    }
}

}  // namespace Korvex::Sync
