// Bounded fuzzing: mutations of the corpus never crash the parser and always round-trip.
#include <gtest/gtest.h>

#include <random>

#include "MimeTestSupport.h"
#include "TestSeed.h"

namespace {

using MimeTest::Parse;
using MimeTest::S;
using MimeTest::Std;

// Pieces that steer the parser into its interesting corners.
const std::string kInserts[] = {
    "\r\n", "\n", "\r", "\r\n\r\n", ":", " ", "\t", "--", "--b1", "--outer--", "--zz\r\n",
    "=?", "?=", "=?utf-8?B?", "=?utf-8?q?=C3?=", "\"", "(", ")", "<", ">", "@", ",", ";",
    "Content-Type: multipart/mixed; boundary=zz\r\n", "Content-Type: message/rfc822\r\n\r\n",
    "; name*0*=utf-8''%E2; name*1*=%82%AC", "Date: 32 Foo 99 99:99\r\n", "\xC3", "\xFF", std::string(1, '\0'),
};

std::string Mutate(const std::string &in, std::mt19937 &rng)
{
    std::string s = in;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 6) {
        case 0:  // flip a byte
            if (!s.empty()) {
                s[rng() % s.size()] ^= static_cast<char>(1 << (rng() % 8));
            }
            break;
        case 1: {  // insert a piece
            s.insert(at, kInserts[rng() % (sizeof kInserts / sizeof kInserts[0])]);
            break;
        }
        case 2: {  // delete a range
            size_t len = rng() % 16;
            s.erase(at, len);
            break;
        }
        case 3: {  // duplicate a range
            if (!s.empty()) {
                size_t from = rng() % s.size();
                size_t len = rng() % 64;
                std::string copy = s.substr(from, len);
                s.insert(at, copy);
            }
            break;
        }
        case 4:  // truncate, as the converters do when they parse only the first bytes
            s.resize(at);
            break;
        default:  // random byte
            s.insert(at, 1, static_cast<char>(rng()));
            break;
        }
    }
    return s;
}

// Reads everything the typed accessors offer, so that their parsers see the mutated text too.
void ReadAll(mimepp::Entity &e, int depth)
{
    mimepp::Headers &h = e.headers();
    h.contentType().typeAsEnum();
    h.contentType().boundary();
    h.contentDisposition().filename();
    h.contentTransferEncoding().asEnum();
    h.date().asUnixTime();
    h.received().date().isValid();
    h.subject().textUtf8();
    h.messageId().domain();
    for (mimepp::AddressList *list : {&h.to(), &h.cc(), &h.bcc(), &h.replyTo()}) {
        for (size_t i = 0; i < list->numAddresses(); ++i) {
            if (!list->addressAt(i).isGroup()) {
                static_cast<mimepp::Mailbox &>(list->addressAt(i)).displayNameUtf8();
            }
        }
    }
    for (size_t i = 0; i < h.from().numMailboxes(); ++i) {
        h.from().mailboxAt(i).displayNameUtf8();
    }
    const mimepp::String &body = e.body().getString();
    if (body.length() < 4096) {
        mimepp::Base64Decoder().decode(body);
        mimepp::QuotedPrintableDecoder().decode(body);
    }
    if (depth > 50) {
        return;
    }
    if (mimepp::Message *inner = e.body().message()) {
        ReadAll(*inner, depth + 1);
    }
    for (size_t i = 0; i < e.body().numBodyParts(); ++i) {
        ReadAll(e.body().bodyPartAt(i), depth + 1);
    }
}

TEST(Fuzz, MutatedCorpusRoundTrips)
{
    constexpr int kRounds = 150;
    std::mt19937 rng(Korvex::Test::TestSeed(20240601));
    const auto &corpus = MimeTest::Corpus();
    // Each entry's mutations pile up over the rounds, starting again from the entry now and then.
    std::vector<std::string> current;
    for (const auto &entry : corpus) {
        current.push_back(entry.text);
    }
    int cases = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < corpus.size(); ++k) {
            if (rng() % 5 == 0 || current[k].size() > 20000) {
                current[k] = corpus[k].text;
            }
            std::string text = Mutate(current[k], rng);
            current[k] = text;
            const char *name = corpus[k].name;
            auto message = Parse(text);
            ReadAll(*message, 0);
            EXPECT_FALSE(message->isModified()) << name << " round " << round;
            message->assemble();
            ASSERT_EQ(text, Std(message->getString())) << name << " round " << round;
            ASSERT_TRUE(MimeTest::CoversText(*message)) << name << " round " << round;

            MimeTest::TouchAll(*message);
            message->assemble();
            ASSERT_EQ(text, Std(message->getString())) << "rebuilt " << name << " round " << round;
            ++cases;
        }
    }
    EXPECT_EQ(kRounds * static_cast<int>(corpus.size()), cases);
}

TEST(Fuzz, RandomBytesNeverBreakTheCoders)
{
    std::mt19937 rng(Korvex::Test::TestSeed(7));
    for (int round = 0; round < 500; ++round) {
        std::string data(rng() % 200, '\0');
        for (auto &c : data) {
            c = static_cast<char>(rng());
        }
        mimepp::String s = S(data);
        mimepp::Base64Decoder().decode(s);
        mimepp::QuotedPrintableDecoder().decode(s);
        mimepp::Text text;
        text.setString(s);
        text.parse();
        text.textUtf8();
        mimepp::AddressList list;
        list.setString(s);
        list.parse();
        list.assemble();
        ASSERT_EQ(data, Std(list.getString()));
        mimepp::MediaType type;
        type.setString(s);
        type.parse();
        mimepp::DateTime date;
        date.setString(s);
        date.parse();
    }
}

}  // namespace
