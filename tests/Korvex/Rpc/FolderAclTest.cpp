// A folder's grants as the share calls write them into their acl element: the grantee rules,
// the rights letters and the attribute order; the guest password never reaches a log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "LoggingFixture.h"
#include "Logging/TraceBuf.h"
#include "Rpc/Request.h"
#include "SoapTest.h"

namespace Korvex::Test {
namespace {

using Rpc::Dom;
using Rpc::Request;

// A share call in miniature: its call element holds the acl element the grants go into.
class AclRequest : public Request {
public:
    AclRequest() : Request(L"FolderActionRequest", 0)
    {
        NewCallElement(L"FolderActionRequest", Rpc::SoapNames::kMailNs, &m_call.m_pHeld);
        m_acl.Reset(Dom::NewTextElement(GetDocument(), L"acl", nullptr));
        Dom::AppendChild(m_call.Get(), m_acl.Get());
        AppendToSoapBody(m_call.Get());
    }

    int Write(const ACL *acl) { return SetFolderAcl(m_acl.Get(), acl); }
    // The grant elements' XML as serialised, one text per grant.
    std::vector<std::wstring> Grants() const
    {
        return EachSelected(GetDocument(), L"//acl/grant", [](IXMLDOMNode *node) { return Dom::Xml(node); });
    }

private:
    Util::ScopedInterface<IXMLDOMElement> m_call;
    Util::ScopedInterface<IXMLDOMElement> m_acl;
};

ACLEntry Entry(const wchar_t *id, LONG type, ULONG rights = 0x1, const wchar_t *name = L"",
               const wchar_t *email = L"", const wchar_t *password = L"", bool group = false)
{
    ACLEntry entry;
    entry.granteeId = id;
    entry.granteeType = type;
    entry.rights = rights;
    entry.granteeName = name;
    entry.granteeEmail = email;
    entry.password = password;
    entry.isGroup = group;
    return entry;
}

using FolderAcl = SoapTest;

TEST_F(FolderAcl, EachGranteeKindWritesItsAttributesInOrder)
{
    struct Case {
        const char *name;
        ACLEntry entry;
        const wchar_t *grant;
    };
    const Case cases[] = {
        {"user by address", Entry(L"u-1", ACLEntry::GranteeUser, 0x3, L"Bob", L"bob@example.test"),
         L"<grant d=\"bob@example.test\" gt=\"usr\" kvd=\"u-1\" perm=\"rw\"/>"},
        {"user by display name", Entry(L"u-1", ACLEntry::GranteeUser, 0x1, L"Bob"),
         L"<grant d=\"Bob\" gt=\"usr\" kvd=\"u-1\" perm=\"r\"/>"},
        {"user without a name", Entry(L"u-1", ACLEntry::GranteeUser), L"<grant gt=\"usr\" kvd=\"u-1\" perm=\"r\"/>"},
        {"group", Entry(L"g-1", ACLEntry::GranteeUser, 0x1, L"", L"team@example.test", L"", true),
         L"<grant d=\"team@example.test\" gt=\"grp\" kvd=\"g-1\" perm=\"r\"/>"},
        {"user with the id all", Entry(L"all", ACLEntry::GranteeUser, 0x1, L"Bob"),
         L"<grant gt=\"all\" kvd=\"00000000-0000-0000-0000-000000000000\" perm=\"r\"/>"},
        {"guest with the zero id",
         Entry(L"00000000-0000-0000-0000-000000000000", ACLEntry::GranteeGuest, 0x1, L"Guest", L"", L"pw1"),
         L"<grant gt=\"all\" kvd=\"00000000-0000-0000-0000-000000000000\" perm=\"r\"/>"},
        {"guest", Entry(L"guest@example.test", ACLEntry::GranteeGuest, 0x1, L"Guest", L"", L"pw1"),
         L"<grant pw=\"pw1\" d=\"Guest\" gt=\"guest\" kvd=\"guest@example.test\" perm=\"r\"/>"},
        {"guest without id or password", Entry(L"", ACLEntry::GranteeGuest, 0x1, L"Guest"),
         L"<grant pw=\"\" d=\"Guest\" gt=\"guest\" perm=\"r\"/>"},
        {"public", Entry(L"x", ACLEntry::GranteePublic, 0x1, L"Public"),
         L"<grant gt=\"pub\" kvd=\"99999999-9999-9999-9999-999999999999\" perm=\"r\"/>"},
        {"all authenticated users", Entry(L"", ACLEntry::GranteeAll, 0x1),
         L"<grant gt=\"all\" kvd=\"00000000-0000-0000-0000-000000000000\" perm=\"r\"/>"},
        {"all rights", Entry(L"u-1", ACLEntry::GranteeUser, 0xFF), L"<grant gt=\"usr\" kvd=\"u-1\" perm=\"rwidaxp\"/>"},
        {"bit 0x40 alone", Entry(L"u-1", ACLEntry::GranteeUser, 0x40), L"<grant gt=\"usr\" kvd=\"u-1\" perm=\"\"/>"},
        {"bits above 0x80", Entry(L"u-1", ACLEntry::GranteeUser, 0xFF00 | 0x10 | 0x4),
         L"<grant gt=\"usr\" kvd=\"u-1\" perm=\"ia\"/>"},
        {"no rights", Entry(L"u-1", ACLEntry::GranteeUser, 0), L"<grant gt=\"usr\" kvd=\"u-1\" perm=\"\"/>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AclRequest request;
        ACL acl{c.entry};
        EXPECT_NE(0, request.Write(&acl));
        EXPECT_EQ(std::vector<std::wstring>{c.grant}, request.Grants());
    }
}

TEST_F(FolderAcl, GrantsStandInListOrderAndBadListsFail)
{
    AclRequest request;
    ACL acl{Entry(L"u-1", ACLEntry::GranteeUser), Entry(L"", ACLEntry::GranteeAll, 0x3)};
    EXPECT_EQ(1, request.Write(&acl));
    EXPECT_EQ((std::vector<std::wstring>{L"<grant gt=\"usr\" kvd=\"u-1\" perm=\"r\"/>",
                                         L"<grant gt=\"all\" kvd=\"00000000-0000-0000-0000-000000000000\" perm=\"rw\"/>"}),
              request.Grants());

    AclRequest empty;
    ACL none;
    EXPECT_EQ(1, empty.Write(&none));
    EXPECT_TRUE(empty.Grants().empty());

    LogCapture log;
    AclRequest missing;
    EXPECT_EQ(0, missing.Write(nullptr));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"invalid acls"));

    // A grantee kind the server does not know is not sent; the grants before it stay.
    AclRequest unknown;
    ACL odd{Entry(L"u-1", ACLEntry::GranteeUser), Entry(L"u-2", 7), Entry(L"u-3", ACLEntry::GranteeUser)};
    EXPECT_EQ(0, unknown.Write(&odd));
    EXPECT_EQ(1u, unknown.Grants().size());
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"invalid grantee type 7"));
}

class FolderAclLog : public LoggingTest {
protected:
    void SetUp() override
    {
        LoggingTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override
    {
        CoUninitialize();
        LoggingTest::TearDown();
    }
};

TEST_F(FolderAclLog, AGuestPasswordInALoggedEnvelopeIsMasked)
{
    AclRequest request;
    ACL acl{Entry(L"guest@example.test", ACLEntry::GranteeGuest, 0x1, L"Guest", L"", L"GUESTSECRET")};
    ASSERT_EQ(1, request.Write(&acl));
    std::wstring xml = Dom::Xml(request.GetDocument());
    ASSERT_NE(std::wstring::npos, xml.find(L"GUESTSECRET"));
    TraceVarArgs(true, true, 0, Util::LogBits::Error, L"x.cpp", L"Send", 1, false)(L"request %s", xml.c_str());
    std::string body = Narrow(xml);
    TraceBuf(Util::LogBits::AreaConn, Util::LogBits::Http)(body.data(), body.size());
    std::string main = ReadFileBytes(MainLogPath());
    EXPECT_EQ(std::string::npos, main.find("GUESTSECRET"));
    EXPECT_NE(std::string::npos, main.find("pw=\"*********\""));
}

}  // namespace
}  // namespace Korvex::Test
