// The sign-in, session and account calls as the server reads them: their elements, namespaces,
// children in order, and the device id a trusted sign-in carries.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RegistrySandbox.h"
#include "Requests/AdminAuthRequest.h"
#include "Requests/AuthRequest.h"
#include "Requests/ChangePasswordRequest.h"
#include "Requests/GetAccountInfoRequest.h"
#include "Requests/GetInfoRequest.h"
#include "Requests/GetServerRequest.h"
#include "Requests/KorvexUid.h"
#include "Requests/NoOpRequest.h"
#include "Requests/SSOAuthRequest.h"
#include "SoapTest.h"

namespace Korvex::Test {
namespace {

using namespace Korvex::Rpc;

using AccountRequests = SoapTest;

// Each row builds one request and compares its call with literal XML, both in canonical form. The
// AuthRequest rows are chosen so that no device id is due (no code, an empty code, or a code
// without trust), because its value is not a constant that the table could spell out.
TEST_F(AccountRequests, EachCallWritesItsElementAndChildrenInOrder)
{
    struct Case {
        const char *name;
        // A factory instead of a finished request, so that the constructor runs inside the loop,
        // after SCOPED_TRACE has put the row's name on any failure.
        std::function<std::unique_ptr<Request>()> make;
        // What CallName() reports, which can differ from the class name: SSOAuthRequest and
        // AdminAuthRequest both send AuthRequest and are told apart by their children and
        // namespace.
        const wchar_t *callName;
        const wchar_t *call;
    };
    // Null and empty arguments do not mean the same everywhere. A null password or virtualHost
    // still writes its empty element, while an empty code or token counts as none. GetInfoRequest
    // without an argument writes no sections attribute, yet L"" writes sections=''. The second
    // argument of GetAccountInfoRequest picks by='name' for 1 and by='id' for 0.
    const Case cases[] = {
        {"AuthRequest", [] { return std::make_unique<AuthRequest>(L"a@b", L"pw", L"host", nullptr, 1, nullptr); },
         L"AuthRequest",
         L"<AuthRequest xmlns='urn:korvexAccount'><account by='name'>a@b</account><password>pw</password>"
         L"<virtualHost>host</virtualHost></AuthRequest>"},
        {"AuthRequest with empty code and token",
         [] { return std::make_unique<AuthRequest>(L"a@b", nullptr, nullptr, L"", 1, L""); }, L"AuthRequest",
         L"<AuthRequest xmlns='urn:korvexAccount'><account by='name'>a@b</account><password/><virtualHost/>"
         L"</AuthRequest>"},
        {"AuthRequest with a code, not trusting the device",
         [] { return std::make_unique<AuthRequest>(L"a@b", L"pw", L"host", L"123456", 0, nullptr); }, L"AuthRequest",
         L"<AuthRequest xmlns='urn:korvexAccount'><account by='name'>a@b</account><password>pw</password>"
         L"<virtualHost>host</virtualHost><twoFactorCode>123456</twoFactorCode></AuthRequest>"},
        {"SSOAuthRequest", [] { return std::make_unique<SSOAuthRequest>(L"0_tok"); }, L"AuthRequest",
         L"<AuthRequest xmlns='urn:korvexAccount'><authToken>0_tok</authToken></AuthRequest>"},
        {"AdminAuthRequest", [] { return std::make_unique<AdminAuthRequest>(L"admin", L"pw", L"host"); },
         L"AuthRequest",
         L"<AuthRequest xmlns='urn:korvexAdmin'><name>admin</name><password>pw</password>"
         L"<virtualHost>host</virtualHost></AuthRequest>"},
        {"ChangePasswordRequest", [] { return std::make_unique<ChangePasswordRequest>(L"a@b", L"old", L"new"); },
         L"ChangePasswordRequest",
         L"<ChangePasswordRequest xmlns='urn:korvexAccount'><account by='name'>a@b</account>"
         L"<oldPassword>old</oldPassword><password>new</password></ChangePasswordRequest>"},
        {"NoOpRequest", [] { return std::make_unique<NoOpRequest>(); }, L"NoOpRequest",
         L"<NoOpRequest xmlns='urn:korvexMail'/>"},
        {"GetInfoRequest", [] { return std::make_unique<GetInfoRequest>(); }, L"GetInfoRequest",
         L"<GetInfoRequest xmlns='urn:korvexAccount'/>"},
        {"GetInfoRequest with sections", [] { return std::make_unique<GetInfoRequest>(L"mbox,prefs"); },
         L"GetInfoRequest", L"<GetInfoRequest xmlns='urn:korvexAccount' sections='mbox,prefs'/>"},
        {"GetInfoRequest with empty sections", [] { return std::make_unique<GetInfoRequest>(L""); },
         L"GetInfoRequest", L"<GetInfoRequest xmlns='urn:korvexAccount' sections=''/>"},
        {"GetAccountInfoRequest by name", [] { return std::make_unique<GetAccountInfoRequest>(L"bob@b", 1); },
         L"GetAccountInfoRequest",
         L"<GetAccountInfoRequest xmlns='urn:korvexAccount'><account by='name'>bob@b</account>"
         L"</GetAccountInfoRequest>"},
        {"GetAccountInfoRequest by id", [] { return std::make_unique<GetAccountInfoRequest>(L"4d2f", 0); },
         L"GetAccountInfoRequest",
         L"<GetAccountInfoRequest xmlns='urn:korvexAccount'><account by='id'>4d2f</account></GetAccountInfoRequest>"},
        {"GetServerRequest", [] { return std::make_unique<GetServerRequest>(_bstr_t(L"mail.example.test")); },
         L"GetServerRequest",
         L"<GetServerRequest xmlns='urn:korvexAdmin'><server by='serviceHostname'>mail.example.test</server>"
         L"</GetServerRequest>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Request> request = c.make();
        EXPECT_STREQ(c.callName, request->CallName());
        EXPECT_EQ(CanonicalElement(c.call), SentCall(*request));
        // An element created in no namespace below a parent that has one is serialized with
        // xmlns="". Such a child would fall out of the call's namespace, so the raw text is
        // searched for it.
        std::wstring xml = Dom::Xml(request->GetDocument());
        EXPECT_EQ(std::wstring::npos, xml.find(L"xmlns=\"\"")) << xml;
    }
}

// Attribute order means nothing to an XML parser, so this test reads the serialized text itself
// instead of a parsed tree.
TEST_F(AccountRequests, TheXmlnsAttributeComesFirst)
{
    GetInfoRequest info(L"mbox");
    std::wstring xml = Dom::Xml(info.GetDocument());
    EXPECT_NE(std::wstring::npos, xml.find(L"<GetInfoRequest xmlns=\"urn:korvexAccount\" sections=\"mbox\"/>")) << xml;
    // A code with trust 1 and no token is the combination that adds deviceTrusted. The closing
    // bracket in the expected text also shows that no further attribute follows it.
    AuthRequest auth(L"a", L"p", L"h", L"1", 1, nullptr);
    xml = Dom::Xml(auth.GetDocument());
    EXPECT_NE(std::wstring::npos, xml.find(L"<AuthRequest xmlns=\"urn:korvexAccount\" deviceTrusted=\"1\">")) << xml;
}

// The rows pin the order of preference: a token first, then a code, else neither. The device id
// accompanies a token or a trusted code, provided the settings key exists.
TEST_F(AccountRequests, ATrustedSignInCarriesTheDeviceId)
{
    using Names = std::vector<std::wstring>;
    struct Case {
        const char *name;
        const wchar_t *code;
        // Takes effect only with a code and no token: the second row passes 1 and still expects no
        // deviceTrusted.
        int trust;
        const wchar_t *token;
        // Whether Software\Korvex exists under the current user before the request is built.
        // Without it the request leaves out deviceId.
        bool keyExists;
        Names children;
        // Does not depend on the key: the last row expects the attribute although no deviceId is
        // sent.
        bool deviceTrusted;
    };
    const Names base = {L"account", L"password", L"virtualHost"};
    // Returns a copy of the three common children with the extra ones behind them, so a token row
    // with a key expects five names in exactly that order.
    auto with = [&](Names more) {
        Names names = base;
        names.insert(names.end(), more.begin(), more.end());
        return names;
    };
    const Case cases[] = {
        {"nothing more", nullptr, 1, nullptr, true, base, false},
        {"token wins over code and trust", L"123456", 1, L"trusted-1", true, with({L"trustedToken", L"deviceId"}),
         false},
        {"token alone", nullptr, 0, L"trusted-1", true, with({L"trustedToken", L"deviceId"}), false},
        {"code without trust", L"123456", 0, nullptr, true, with({L"twoFactorCode"}), false},
        {"code trusting the device", L"123456", 1, nullptr, true, with({L"twoFactorCode", L"deviceId"}), true},
        {"no settings key: no device id", L"123456", 1, L"trusted-1", false, with({L"trustedToken"}), false},
        {"no settings key, trusting", L"123456", 1, nullptr, false, with({L"twoFactorCode"}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the key is set up, since a key left by an earlier row would turn the
        // "no settings key" rows into the opposite case.
        RegistrySandbox::Clean();
        if (c.keyExists) {
            // The value itself does not matter; writing it is what brings the key into being.
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", L"Other", 1);
        }
        AuthRequest request(L"a@b", L"pw", L"host", c.code, c.trust, c.token);
        Doc sent(LoadXml(Dom::Xml(request.GetDocument())));
        ASSERT_TRUE(sent);
        EXPECT_EQ(c.children, SelectNames(sent.Get(), L"//account:AuthRequest/*"));
        EXPECT_EQ(c.deviceTrusted ? Names{L"1"} : Names{},
                  SelectTexts(sent.Get(), L"//account:AuthRequest/@deviceTrusted"));
        std::vector<std::wstring> ids = SelectTexts(sent.Get(), L"//account:AuthRequest/account:deviceId");
        // The comparison of children above has already settled whether a deviceId is due, so a row
        // without one just skips this part.
        if (!ids.empty()) {
            std::wstring uid;
            // Read after the request was built, so the match also shows that a later call yields
            // the same id that was sent.
            ASSERT_TRUE(GetKorvexUid(uid));
            EXPECT_EQ(std::vector<std::wstring>{uid}, ids);
        }
        // Building a request must not create the key as a side effect, and must leave an existing
        // one in place.
        EXPECT_EQ(c.keyExists, RegistrySandbox::KeyExists(HKEY_CURRENT_USER, L"Software\\Korvex"));
    }
}

}  // namespace
}  // namespace Korvex::Test
