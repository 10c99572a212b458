// The entry ids of the contacts address book: its own ids, wrapped ids and one-offs, read back and
// refused when damaged, and a bounded fuzz of the readers.
#include "ContabIds.h"
#include "OneOffId.h"
#include "TestSeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "GuardedBytes.h"

namespace ContabIdsTest {
namespace {

using KvxContab::ContabIds;
using KvxContab::IdIdentity;
using KvxContab::IdKind;
using KvxContab::Key;
using KvxContab::OneOffId;

const std::vector<BYTE> kStoreItem = {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                      0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01, 0x02, 0x03, 0x04};

Key SomeKey()
{
    Key key{};
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<BYTE>(0xA0 + i);
    }
    return key;
}

std::vector<BYTE> OneOffBytes(const std::wstring &name, const std::wstring &type, const std::wstring &address)
{
    std::vector<BYTE> id(4, 0);
    const BYTE uid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                          0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
    id.insert(id.end(), uid, uid + 16);
    const BYTE header[4] = {0, 0, 0x01, 0x80};
    id.insert(id.end(), header, header + 4);
    for (const std::wstring *text : {&name, &type, &address}) {
        const auto *b = reinterpret_cast<const BYTE *>(text->c_str());
        id.insert(id.end(), b, b + (text->size() + 1) * sizeof(wchar_t));
    }
    return id;
}

TEST(ContabIds, OwnIdsReadBackWhatTheyCarry)
{
    const Key key = SomeKey();
    auto top = ContabIds::Parse(ContabIds::Top().data(), static_cast<ULONG>(ContabIds::Top().size()));
    ASSERT_TRUE(top);
    EXPECT_EQ(IdKind::Top, top->kind);

    const std::vector<BYTE> container = ContabIds::Container(key);
    auto parsed = ContabIds::Parse(container.data(), static_cast<ULONG>(container.size()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(IdKind::Container, parsed->kind);
    EXPECT_EQ(std::vector<BYTE>(key.begin(), key.end()), parsed->payload);

    const std::vector<BYTE> user =
        ContabIds::Item(IdKind::MailUser, 2, kStoreItem.data(), static_cast<ULONG>(kStoreItem.size()), key);
    parsed = ContabIds::Parse(user.data(), static_cast<ULONG>(user.size()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(IdKind::MailUser, parsed->kind);
    EXPECT_EQ(2u, parsed->slot);
    EXPECT_EQ(kStoreItem, parsed->payload);
    EXPECT_EQ(key, parsed->container);
    // The store's id lies at byte 36, its length at byte 32.
    ULONG length = 0;
    std::memcpy(&length, user.data() + 32, 4);
    EXPECT_EQ(kStoreItem.size(), length);
    EXPECT_EQ(kStoreItem, std::vector<BYTE>(user.begin() + 36, user.begin() + 36 + length));
    // Cut after the store's id, the id still names the item.
    parsed = ContabIds::Parse(user.data(), static_cast<ULONG>(36 + kStoreItem.size()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(Key{}, parsed->container);
}

TEST(ContabIds, DamagedOrForeignIdsAreRefused)
{
    const std::vector<BYTE> user =
        ContabIds::Item(IdKind::MailUser, 0, kStoreItem.data(), static_cast<ULONG>(kStoreItem.size()), SomeKey());
    struct Case {
        const char *what;
        std::vector<BYTE> id;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"header only, cut", std::vector<BYTE>(user.begin(), user.begin() + 35)});
    std::vector<BYTE> other = user;
    other[4] ^= 0xFF;
    cases.push_back({"another provider's UID", other});
    std::vector<BYTE> version = user;
    version[20] = 2;
    cases.push_back({"another version", version});
    std::vector<BYTE> kind = user;
    kind[24] = 9;
    cases.push_back({"unknown kind", kind});
    std::vector<BYTE> slot = user;
    slot[28] = 3;
    cases.push_back({"slot past the third", slot});
    std::vector<BYTE> longer = user;
    longer[32] = 0xFF;
    cases.push_back({"payload longer than the id", longer});
    cases.push_back({"payload cut inside the container key", std::vector<BYTE>(user.begin(), user.end() - 3)});
    std::vector<BYTE> top = ContabIds::Top();
    top.push_back(0);
    cases.push_back({"top with a payload", top});
    for (const auto &c : cases) {
        EXPECT_FALSE(ContabIds::Parse(c.id.data(), static_cast<ULONG>(c.id.size()))) << c.what;
    }
}

TEST(ContabIds, WrappedIdsNameWhatTheyWrap)
{
    const std::vector<BYTE> oneOff = OneOffBytes(L"Guest", L"SMTP", L"guest@partner.example");
    const std::vector<BYTE> wrappedOneOff =
        ContabIds::Wrap(ContabIds::kWrappedOneOff, oneOff.data(), static_cast<ULONG>(oneOff.size()));
    EXPECT_EQ(21 + oneOff.size(), wrappedOneOff.size());
    EXPECT_EQ(0x0F, wrappedOneOff[20]);
    auto identity = ContabIds::Identify(wrappedOneOff.data(), static_cast<ULONG>(wrappedOneOff.size()));
    ASSERT_TRUE(identity);
    EXPECT_EQ(IdIdentity::Kind::OneOff, identity->kind);
    EXPECT_EQ(oneOff, identity->object);

    struct Case {
        BYTE type;
        ULONG slot;
    };
    for (const Case &c : {Case{0x03, 0}, Case{0x13, 1}, Case{0x23, 2}, Case{0xC3, ContabIds::kFirstPresentSlot}}) {
        const std::vector<BYTE> wrapped =
            ContabIds::Wrap(c.type, kStoreItem.data(), static_cast<ULONG>(kStoreItem.size()));
        identity = ContabIds::Identify(wrapped.data(), static_cast<ULONG>(wrapped.size()));
        ASSERT_TRUE(identity) << int(c.type);
        EXPECT_EQ(IdIdentity::Kind::Item, identity->kind);
        EXPECT_EQ(c.slot, identity->slot) << int(c.type);
        EXPECT_EQ(kStoreItem, identity->object);
    }

    // Nothing wrapped (21 bytes) or another UID: not an id of this provider.
    std::vector<BYTE> bare = ContabIds::Wrap(0x03, nullptr, 0);
    ASSERT_EQ(21u, bare.size());
    EXPECT_FALSE(ContabIds::Unwrap(bare.data(), 21));
    EXPECT_FALSE(ContabIds::Identify(bare.data(), 21));
    std::vector<BYTE> foreign = ContabIds::Wrap(0x03, kStoreItem.data(), static_cast<ULONG>(kStoreItem.size()));
    foreign[10] ^= 1;
    EXPECT_FALSE(ContabIds::Identify(foreign.data(), static_cast<ULONG>(foreign.size())));
}

TEST(ContabIds, OneOffTextsAreReadInEitherWidth)
{
    auto wide = OneOffId::Parse(OneOffBytes(L"Guest Speaker", L"X400", L"c=us;o=partner").data(),
                                static_cast<ULONG>(OneOffBytes(L"Guest Speaker", L"X400", L"c=us;o=partner").size()));
    ASSERT_TRUE(wide);
    EXPECT_EQ(L"Guest Speaker", wide->name);
    EXPECT_EQ(L"X400", wide->addressType);
    EXPECT_EQ(L"c=us;o=partner", wide->address);

    std::vector<BYTE> narrow = OneOffBytes(L"", L"", L"x");
    narrow.resize(24);
    narrow[23] = 0x00;  // 8-bit texts
    for (const char *text : {"Guest", "SMTP", "guest@partner.example"}) {
        narrow.insert(narrow.end(), text, text + std::strlen(text) + 1);
    }
    auto parsed = OneOffId::Parse(narrow.data(), static_cast<ULONG>(narrow.size()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(L"guest@partner.example", parsed->address);

    // Texts without their terminator, or no address: refused.
    std::vector<BYTE> cut = OneOffBytes(L"Guest", L"SMTP", L"guest@partner.example");
    cut.resize(cut.size() - 2);
    EXPECT_FALSE(OneOffId::Parse(cut.data(), static_cast<ULONG>(cut.size())));
    const std::vector<BYTE> noAddress = OneOffBytes(L"Guest", L"SMTP", L"");
    EXPECT_FALSE(OneOffId::Parse(noAddress.data(), static_cast<ULONG>(noAddress.size())));
}

// What each reader answered, checked against the input's own bytes: a reader either refuses or
// gives what the input holds, read from its bytes and from nothing beyond them (the four flag
// bytes before the provider's UID are not read).
void ExpectReadFromTheInput(const std::vector<BYTE> &id, const BYTE *data, ULONG cb, int round)
{
    auto bytes = [&](size_t at, size_t n) { return std::vector<BYTE>(id.begin() + at, id.begin() + at + n); };
    if (auto parsed = ContabIds::Parse(data, cb)) {
        ASSERT_GE(cb, ContabIds::kHeaderSize) << round;
        const ULONG length = static_cast<ULONG>(parsed->payload.size());
        ASSERT_LE(ContabIds::kHeaderSize + length, cb) << round;
        std::vector<BYTE> again;
        switch (parsed->kind) {
        case IdKind::Top:
            again = ContabIds::Top();
            break;
        case IdKind::Container: {
            Key key{};
            std::copy(parsed->payload.begin(), parsed->payload.end(), key.begin());
            again = ContabIds::Container(key);
            break;
        }
        default:
            again = ContabIds::Item(parsed->kind, parsed->slot, parsed->payload.data(), length, parsed->container);
            // Cut after the contact's id: the key is not part of the input.
            if (cb == ContabIds::kHeaderSize + length) {
                again.resize(cb);
            }
        }
        EXPECT_EQ(bytes(4, id.size() - 4), std::vector<BYTE>(again.begin() + 4, again.end()))
            << round << ": the parts do not make the input again";
    }
    if (auto wrapped = ContabIds::Unwrap(data, cb)) {
        const std::vector<BYTE> again =
            ContabIds::Wrap(wrapped->type, wrapped->inner.data(), static_cast<ULONG>(wrapped->inner.size()));
        EXPECT_EQ(bytes(4, id.size() - 4), std::vector<BYTE>(again.begin() + 4, again.end()))
            << round << ": the wrapped id is not the input's";
    }
    if (auto identity = ContabIds::Identify(data, cb)) {
        const std::vector<BYTE> &object = identity->object;
        ASSERT_LE(object.size(), id.size()) << round;
        EXPECT_NE(id.end(), std::search(id.begin(), id.end(), object.begin(), object.end()))
            << round << ": the object named is not in the input";
    }
    if (auto oneOff = OneOffId::Parse(data, cb)) {
        const bool wide = (id[23] & 0x80) != 0;
        size_t at = 24;
        for (const std::wstring *text : {&oneOff->name, &oneOff->addressType, &oneOff->address}) {
            const size_t width = wide ? sizeof(wchar_t) : 1;
            ASSERT_LE(at + (text->size() + 1) * width, id.size()) << round << ": a text past the input";
            EXPECT_EQ(std::vector<BYTE>(width, 0), bytes(at + text->size() * width, width))
                << round << ": a text that does not end where the input's does";
            if (wide) {
                const auto *b = reinterpret_cast<const BYTE *>(text->data());
                EXPECT_EQ(std::vector<BYTE>(b, b + text->size() * width), bytes(at, text->size() * width)) << round;
            }
            at += (text->size() + 1) * width;
        }
    }
}

// Random changes to valid ids, each placed at the end of a page that a no-access page follows:
// the readers answer from the id's own bytes or refuse, and a read past its end faults.
TEST(ContabIds, FuzzedIdsNeverBreakTheReaders)
{
    const std::vector<BYTE> oneOff = OneOffBytes(L"Guest", L"SMTP", L"guest@partner.example");
    const std::vector<std::vector<BYTE>> seeds = {
        ContabIds::Top(), ContabIds::Container(SomeKey()),
        ContabIds::Item(IdKind::DistList, 0, kStoreItem.data(), static_cast<ULONG>(kStoreItem.size()), SomeKey()),
        oneOff, ContabIds::Wrap(ContabIds::kWrappedOneOff, oneOff.data(), static_cast<ULONG>(oneOff.size())),
        ContabIds::Wrap(0xC3, kStoreItem.data(), static_cast<ULONG>(kStoreItem.size()))};
    std::mt19937 random(Korvex::Test::TestSeed(40));
    int answered = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<BYTE> id = seeds[round % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !id.empty(); ++e) {
            switch (random() % 3) {
            case 0: id[random() % id.size()] = static_cast<BYTE>(random()); break;
            case 1: id.resize(random() % id.size()); break;
            default: id.insert(id.begin() + random() % id.size(), static_cast<BYTE>(random())); break;
            }
        }
        const Korvex::Test::GuardedBytes input(id.data(), id.size());
        ASSERT_NE(nullptr, input.Data());
        const ULONG cb = static_cast<ULONG>(id.size());
        ExpectReadFromTheInput(id, input.Data(), cb, round);
        answered += ContabIds::Parse(input.Data(), cb) || ContabIds::Unwrap(input.Data(), cb) ||
                    OneOffId::Parse(input.Data(), cb);
    }
    // Some edited ids are still read: the checks above are not only of refusals.
    EXPECT_LT(0, answered);
}

}  // namespace
}  // namespace ContabIdsTest
