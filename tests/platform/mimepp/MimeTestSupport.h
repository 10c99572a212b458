// Helpers shared by the MIME library tests: conversions, parsing, and touching every container.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mimepp/mimepp.h"

namespace MimeTest {

inline mimepp::String S(const std::string &text)
{
    return mimepp::String(text.data(), text.size());
}

inline std::string Std(const mimepp::String &text)
{
    return std::string(text.data(), text.length());
}

inline std::unique_ptr<mimepp::Message> Parse(const std::string &text)
{
    auto message = std::make_unique<mimepp::Message>();
    message->setString(S(text));
    message->parse();
    return message;
}

// Marks every field, multipart body and embedded message of the tree changed without changing
// any value, so the next assemble rebuilds every container from its parts.
void TouchAll(mimepp::Entity &entity);

// Checks that the parts of the tree cover its text exactly: the fields lie end to end from the
// start, the body follows, and each part's text stands at its offset.
::testing::AssertionResult CoversText(const mimepp::Entity &entity);

struct CorpusEntry {
    const char *name;
    std::string text;
};

// Small messages, well-formed and malformed.
const std::vector<CorpusEntry> &Corpus();

}  // namespace MimeTest
