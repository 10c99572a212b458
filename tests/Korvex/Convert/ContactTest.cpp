// The server contact: the GetContactsResponse reader, the GAL-sync attribute reader, the id rules
// and the default names.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Base/TimeUtil.h"
#include "Convert/Contact.h"
#include "SoapTest.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace contact_test {

using Mail::Contact;
using ContactList = Util::InternalFreeList<Contact *>;
using SaxPairs = std::vector<std::pair<std::wstring, std::wstring>>;

// The attributes of one SAX start element. Every text is handed out counted and followed by
// digits, so a reader that runs past a count reads a different value.
class FakeSaxAttributes : public ISAXAttributes {
public:
    explicit FakeSaxAttributes(const SaxPairs &pairs)
    {
        for (const auto &pair : pairs) {
            m_names.push_back(Padded(pair.first));
            m_values.push_back(Padded(pair.second));
        }
    }

    HRESULT WINAPI QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return 1; }
    ULONG WINAPI Release() override { return 1; }
    HRESULT WINAPI getLength(int *length) override
    {
        *length = static_cast<int>(m_names.size());
        return S_OK;
    }
    HRESULT WINAPI getURI(int, const wchar_t **, int *) override { return E_NOTIMPL; }
    HRESULT WINAPI getLocalName(int index, const wchar_t **name, int *length) override
    {
        return Counted(m_names, index, name, length);
    }
    HRESULT WINAPI getQName(int, const wchar_t **, int *) override { return E_NOTIMPL; }
    HRESULT WINAPI getName(int, const wchar_t **, int *, const wchar_t **, int *, const wchar_t **, int *) override
    {
        return E_NOTIMPL;
    }
    HRESULT WINAPI getIndexFromName(const wchar_t *, int, const wchar_t *, int, int *) override { return E_NOTIMPL; }
    HRESULT WINAPI getIndexFromQName(const wchar_t *, int, int *) override { return E_NOTIMPL; }
    HRESULT WINAPI getType(int, const wchar_t **, int *) override { return E_NOTIMPL; }
    HRESULT WINAPI getTypeFromName(const wchar_t *, int, const wchar_t *, int, const wchar_t **, int *) override
    {
        return E_NOTIMPL;
    }
    HRESULT WINAPI getTypeFromQName(const wchar_t *, int, const wchar_t **, int *) override { return E_NOTIMPL; }
    HRESULT WINAPI getValue(int index, const wchar_t **value, int *length) override
    {
        return Counted(m_values, index, value, length);
    }
    HRESULT WINAPI getValueFromName(const wchar_t *, int, const wchar_t *, int, const wchar_t **, int *) override
    {
        return E_NOTIMPL;
    }
    HRESULT WINAPI getValueFromQName(const wchar_t *, int, const wchar_t **, int *) override { return E_NOTIMPL; }

private:
    struct Text {
        std::vector<wchar_t> chars;
        int length;
    };
    static Text Padded(const std::wstring &text)
    {
        Text padded{std::vector<wchar_t>(text.begin(), text.end()), static_cast<int>(text.size())};
        for (wchar_t c : std::wstring(L"987:65,4")) {
            padded.chars.push_back(c);
        }
        return padded;
    }
    static HRESULT Counted(const std::vector<Text> &texts, int index, const wchar_t **text, int *length)
    {
        if (index < 0 || index >= static_cast<int>(texts.size())) {
            return E_INVALIDARG;
        }
        *text = texts[static_cast<size_t>(index)].chars.data();
        *length = texts[static_cast<size_t>(index)].length;
        return S_OK;
    }
    std::vector<Text> m_names;
    std::vector<Text> m_values;
};

// djb2 over UTF-16 units, kept positive, as the id maps key GAL entries.
long Djb2(const std::wstring &text)
{
    unsigned int hash = 5381;
    for (wchar_t c : text) {
        hash = hash * 33u + static_cast<unsigned short>(c);
    }
    return static_cast<long>(hash & 0x7FFFFFFFu);
}

// Exposes the element reader for the new-style id mode, which the list never uses.
class ElementContact : public Contact {
public:
    ElementContact(int newStyle, IXMLDOMNode *node) : Contact(newStyle, node, true) {}
};

const wchar_t kTwoContacts[] =
    L"<GetContactsResponse xmlns=\"urn:korvexMail\">"
    L"<cn id=\"12\" l=\"7\" t=\"3,9\" tn=\"red,blue\" md=\"1700000000\" f=\"A\">"
    L"<a n=\"firstName\">Ann</a><a n=\"lastName\">Doe</a><a n=\"company\">Acme</a><a n=\"fileAs\">5</a>"
    L"<a n=\"image\" part=\"2\" s=\"1234\" filename=\"me.jpg\" ct=\"image/jpeg; name=me.jpg\"/>"
    L"<a n=\"empty\"/>"
    L"</cn>"
    L"<cn id=\"abc\" ref=\"uid=bob,ou=people\" l=\"3\">"
    L"<a n=\"email\">bob@x.test</a><a n=\"email\">bob@y.test</a><a n=\"type\">group</a>"
    L"<m type=\"I\" value=\"Ann &lt;ann@x.test&gt;\"/><m type=\"\" value=\"x\"/><m type=\"C\"/>"
    L"<m type=\"Gal\" value=\"uid=eve\"/>"
    L"</cn>"
    L"</GetContactsResponse>";

class ContactDom : public SoapTest {
protected:
    std::unique_ptr<ContactList> List(const std::wstring &xml, bool mailNamespace = true)
    {
        m_doc.Reset(LoadXml(xml));
        EXPECT_TRUE(m_doc);
        if (m_doc) {
            Rpc::Dom::SetSelection(m_doc.Get());
        }
        return std::unique_ptr<ContactList>(Contact::CreateContactList(m_doc.Get(), mailNamespace));
    }
    Doc m_doc;
};

TEST_F(ContactDom, ListReadsIdsFolderTagsTimePhotoAndDefaults)
{
    std::unique_ptr<ContactList> list = List(kTwoContacts);
    ASSERT_EQ(2u, list->size());
    Contact &ann = *list->front();
    Contact &bob = *list->back();

    EXPECT_EQ(12, ann.GetContId());
    EXPECT_EQ(7, ann.ParentFolderId());
    EXPECT_EQ((std::vector<long>{3, 9}), ann.TagIds());
    EXPECT_EQ((std::vector<std::wstring>{L"red", L"blue"}), ann.TagNames());
    EXPECT_EQ(Util::UnixTimeToFileTime(1700000000LL), Util::FileTimeToInt64(ann.Modified()));
    EXPECT_EQ(1, ann.HasAttachments());
    EXPECT_EQ(1, ann.GetImageAttachmentInfo().PartIndex());
    EXPECT_EQ(1234, ann.GetImageAttachmentInfo().Size());
    EXPECT_STREQ(L"me.jpg", ann.GetImageAttachmentInfo().FileName());
    EXPECT_STREQ(L"image/jpeg", ann.GetImageAttachmentInfo().ContentType());
    EXPECT_EQ(nullptr, ann.Attributes().get(L"image"));
    EXPECT_EQ(0, ann.Attributes().contains(L"empty"));
    EXPECT_STREQ(L"Ann Doe\nAcme", ann.Attributes().get(L"outlookFileAs"));
    EXPECT_STREQ(L"Ann Doe", ann.Attributes().get(L"fullName"));
    EXPECT_EQ(0u, ann.GroupMembers().size());

    EXPECT_EQ(Djb2(L"abc"), bob.GetContId());
    EXPECT_EQ(193485963L, bob.GetContId());
    EXPECT_STREQ(L"abc", bob.Attributes().get(L"id"));
    EXPECT_EQ(L"uid=bob,ou=people", bob.GalRef());
    EXPECT_EQ(3, bob.ParentFolderId());
    EXPECT_EQ(0, bob.HasAttachments());
    EXPECT_EQ(-1, bob.GetImageAttachmentInfo().PartIndex());
    EXPECT_STREQ(L"bob@x.test", bob.Attributes().get(L"email"));
    EXPECT_EQ(2, std::distance(bob.Attributes().equal_range(L"email").first,
                               bob.Attributes().equal_range(L"email").second));
    // No names: file-as code 1 gives an empty text, and no full name is made.
    EXPECT_STREQ(L"", bob.Attributes().get(L"outlookFileAs"));
    EXPECT_EQ(0, bob.Attributes().contains(L"fullName"));
    std::vector<std::wstring> members;
    for (const auto &m : bob.GroupMembers()) {
        members.push_back(std::wstring(1, m.type) + L"|" + m.value);
    }
    EXPECT_EQ((std::vector<std::wstring>{L"I|Ann <ann@x.test>", L"G|uid=eve"}), members);
}

TEST_F(ContactDom, AccountNamespaceAndMissingElements)
{
    std::wstring accountXml = L"<SearchGalResponse xmlns=\"urn:korvexAccount\"><cn id=\"5\">"
                              L"<a n=\"firstName\">Zed</a></cn></SearchGalResponse>";
    std::unique_ptr<ContactList> list = List(accountXml, false);
    ASSERT_EQ(1u, list->size());
    EXPECT_EQ(5, list->front()->GetContId());
    EXPECT_STREQ(L"Zed", list->front()->Attributes().get(L"firstName"));
    // The other namespace finds nothing; a null document gives an empty list, never null.
    EXPECT_EQ(0u, List(accountXml, true)->size());
    std::unique_ptr<ContactList> none(Contact::CreateContactList(nullptr, true));
    ASSERT_TRUE(none);
    EXPECT_EQ(0u, none->size());

    // A bare element keeps every default; md negative or huge never wraps into a later time.
    std::unique_ptr<ContactList> bare = List(L"<r xmlns=\"urn:korvexMail\"><cn/><cn id=\"\" md=\"-5\" t=\",,,\"/>"
                                             L"<cn id=\"9\" md=\"99999999999999999999999\"/></r>");
    ASSERT_EQ(3u, bare->size());
    Contact *first = bare->front();
    EXPECT_EQ(-1, first->GetContId());
    EXPECT_EQ(-1, first->ParentFolderId());
    EXPECT_TRUE(first->TagIds().empty());
    Contact *second = *std::next(bare->begin());
    EXPECT_EQ(0, second->GetContId());
    EXPECT_EQ((std::vector<long>{0, 0, 0, 0}), second->TagIds());
    EXPECT_EQ(Util::UnixTimeToFileTime(-5LL), Util::FileTimeToInt64(second->Modified()));
    EXPECT_EQ(static_cast<unsigned long long>(LLONG_MAX), Util::FileTimeToInt64(bare->back()->Modified()));
}

TEST_F(ContactDom, NewStyleIdModeZeroesLetterIds)
{
    m_doc.Reset(LoadXml(L"<cn xmlns=\"urn:korvexMail\" id=\"abc\"/>"));
    ASSERT_TRUE(m_doc);
    Rpc::Dom::SetSelection(m_doc.Get());
    Util::ScopedInterface<IXMLDOMElement> root;
    ASSERT_EQ(S_OK, m_doc->get_documentElement(&root.m_pHeld));
    ElementContact newStyle(1, root.Get());
    EXPECT_EQ(0, newStyle.GetContId());
    EXPECT_STREQ(L"abc", newStyle.Attributes().get(L"id"));
    ElementContact oldStyle(0, root.Get());
    EXPECT_EQ(Djb2(L"abc"), oldStyle.GetContId());
}

struct SaxIdCase {
    const wchar_t *id;
    long expected;       // -2: the djb2 hash of the text
    bool extraIdAttribute;
};

const SaxIdCase kSaxIds[] = {
    {L"a1b2:57", 57, false},
    {L"a1b2:0", -2, true},  // a zero after the colon falls back to the letter rule
    {L"a:", -2, true},
    {L":", 0, false},
    {L"12", 12, false},
    {L"12x", 12, false},
    {L"7:3", 3, false},
    {L"1099511627776", LONG_MAX, false},  // 2^40 saturates instead of wrapping
    {L"x:99999999999", LONG_MAX, false},
    {L"-4", 0, false},
    {L"\u00e9t\u00e9", 0, false},  // not an ASCII letter
};

TEST(ContactSax, IdRules)
{
    for (const SaxIdCase &c : kSaxIds) {
        FakeSaxAttributes attrs(SaxPairs{{L"id", c.id}});
        Contact contact(0, &attrs);
        long expected = c.expected == -2 ? Djb2(c.id) : c.expected;
        EXPECT_EQ(expected, contact.GetContId()) << c.id;
        EXPECT_EQ(c.extraIdAttribute ? 1 : 0, contact.Attributes().contains(L"id")) << c.id;
        if (c.extraIdAttribute) {
            EXPECT_STREQ(c.id, contact.Attributes().get(L"id"));
        }
    }
}

TEST(ContactSax, AttributesTooManyMembersAndUniqueId)
{
    FakeSaxAttributes attrs(SaxPairs{{L"ID", L"uid=ann"},
                             {L"l", L"44"},
                             {L"T", L"1,,3"},
                             {L"tn", L"a,b"},
                             {L"md", L"86400"},
                             {L"f", L"a"},
                             {L"tooManyMembers", L"1"},
                             {L"", L"skipped"},
                             {L"ref", L""}});
    Contact newStyle(1, &attrs);
    EXPECT_EQ(0, newStyle.GetContId());
    EXPECT_EQ(44, newStyle.ParentFolderId());
    EXPECT_EQ((std::vector<long>{1, 0, 3}), newStyle.TagIds());
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"b"}), newStyle.TagNames());
    EXPECT_EQ(Util::UnixTimeToFileTime(86400LL), Util::FileTimeToInt64(newStyle.Modified()));
    EXPECT_EQ(1, newStyle.HasAttachments());
    EXPECT_EQ(1, newStyle.TooManyMembers());
    EXPECT_EQ(L"uid=ann", newStyle.GetUniqueId());  // no reference: the id text
    newStyle.SetGalRef();
    EXPECT_EQ(L"uid=ann", newStyle.GetUniqueId());  // and no "dn" to take its place either

    FakeSaxAttributes withRef(SaxPairs{{L"id", L"uid=ann"}, {L"ref", L"cn=ann,dc=x"}, {L"tooManyMembers", L"2"}});
    Contact refStyle(1, &withRef);
    EXPECT_EQ(L"cn=ann,dc=x", refStyle.GetUniqueId());
    EXPECT_EQ(L"cn=ann,dc=x", refStyle.GalRef());
    EXPECT_EQ(0, refStyle.TooManyMembers());
    Contact oldStyle(0, &withRef);
    EXPECT_EQ(L"", oldStyle.GetUniqueId());

    // "dn" overrides the reference and, new-style, the unique id.
    refStyle.SetAttribute(L"dn", L"cn=ann2,dc=x");
    refStyle.SetGalRef();
    EXPECT_EQ(L"cn=ann2,dc=x", refStyle.GalRef());
    EXPECT_EQ(L"cn=ann2,dc=x", refStyle.GetUniqueId());
}

TEST(ContactSax, BoundedFuzzOfIdsAndAttributes)
{
    std::mt19937 random(TestSeed(47));
    const std::wstring alphabet = L"0123456789:abcZ,-\u00e9 ";
    const wchar_t *names[] = {L"id", L"ID", L"l", L"t", L"tn", L"md", L"f", L"tooManyMembers", L"ref", L"x"};
    for (int round = 0; round < 2000; ++round) {
        SaxPairs pairs;
        int count = static_cast<int>(random() % 6);
        for (int i = 0; i < count; ++i) {
            std::wstring value;
            int length = static_cast<int>(random() % 24);
            for (int k = 0; k < length; ++k) {
                value += alphabet[random() % alphabet.size()];
            }
            pairs.emplace_back(names[random() % std::size(names)], value);
        }
        FakeSaxAttributes attrs(pairs);
        Contact contact(static_cast<int>(random() % 2), &attrs);
        EXPECT_GE(contact.GetContId(), -1);
        for (long tag : contact.TagIds()) {
            EXPECT_GE(tag, 0);
        }
    }
}

struct FileAsCase {
    const wchar_t *fileAs;  // null: no fileAs attribute
    const wchar_t *first;
    const wchar_t *last;
    const wchar_t *company;
    const wchar_t *expected;
};

const FileAsCase kFileAs[] = {
    {nullptr, L"Ann", L"Doe", L"Acme", L"Doe, Ann"},
    {L"1", L"Ann", L"Doe", nullptr, L"Doe, Ann"},
    {L"0", L"Ann", L"Doe", nullptr, L"Doe, Ann"},
    {L"x", L"Ann", nullptr, nullptr, L"Ann"},
    {L"2", L"Ann", L"Doe", nullptr, L"Ann Doe"},
    {L"3", L"Ann", L"Doe", L"Acme", L"Acme"},
    {L"4", L"Ann", L"Doe", L"Acme", L"Doe, Ann\nAcme"},
    {L"4", L"", L"Doe", L"Acme", L"Doe\nAcme"},
    {L"5", L"Ann", L"Doe", L"Acme", L"Ann Doe\nAcme"},
    {L"6", L"Ann", L"Doe", L"Acme", L"Acme\nDoe, Ann"},
    {L"7", L"Ann", L"Doe", nullptr, L"\nAnn Doe"},
    {L"8:Team Blue", L"Ann", L"Doe", L"Acme", L"Team Blue"},
    {L"8", L"Ann", L"Doe", L"Acme", L""},
    {L"9", L"Ann", L"Doe", L"Acme", L""},
};

TEST(ContactDefaults, FileAsCodes)
{
    for (const FileAsCase &c : kFileAs) {
        Contact contact;
        contact.SetAttribute(L"fileAs", c.fileAs);
        contact.SetAttribute(L"firstName", c.first);
        contact.SetAttribute(L"lastName", c.last);
        contact.SetAttribute(L"company", c.company);
        contact.SetDefaultFileAs();
        EXPECT_STREQ(c.expected, contact.Attributes().get(L"outlookFileAs")) << (c.fileAs ? c.fileAs : L"(none)");
    }
    Contact kept;
    kept.SetAttribute(L"outlookFileAs", L"Mine");
    kept.SetAttribute(L"fileAs", L"3");
    kept.SetDefaultFileAs();
    EXPECT_EQ(2u, kept.Attributes().size());
    EXPECT_STREQ(L"Mine", kept.Attributes().get(L"outlookFileAs"));
}

TEST(ContactDefaults, FullNameFromFirstAndLast)
{
    struct Case {
        const wchar_t *first, *last, *fullName, *expected;
    };
    const Case cases[] = {
        {L"Ann", L"Doe", nullptr, L"Ann Doe"}, {L"Ann", nullptr, nullptr, L"Ann"},
        {nullptr, L"Doe", nullptr, L"Doe"},    {L"", L"Doe", nullptr, L"Doe"},
        {nullptr, nullptr, nullptr, nullptr},  {L"Ann", L"Doe", L"", L""},
    };
    for (const Case &c : cases) {
        Contact contact;
        contact.SetAttribute(L"firstName", c.first);
        contact.SetAttribute(L"lastName", c.last);
        contact.SetAttribute(L"fullName", c.fullName);
        contact.SetDefaultFullName();
        EXPECT_STREQ(c.expected, contact.Attributes().get(L"fullName"));
    }
}

TEST(ContactDefaults, CopiesOwnTheirPhotoTexts)
{
    Contact original;
    EXPECT_EQ(-1, original.GetContId());
    EXPECT_EQ(-1, original.ParentFolderId());
    EXPECT_EQ(0, original.IsNewStyleGalIdMapper());
    Contact::AttachmentInfo info;
    info.SetFileName(L"a.png");
    info.SetContentType(L"image/png");
    Contact::AttachmentInfo copy(info);
    info.SetFileName(nullptr);
    EXPECT_EQ(nullptr, info.FileName());
    EXPECT_STREQ(L"a.png", copy.FileName());
    Contact::AttachmentInfo assigned;
    assigned = copy;
    copy.SetContentType(L"image/gif");
    EXPECT_STREQ(L"image/png", assigned.ContentType());
}

}  // namespace contact_test
}  // namespace Korvex::Test
