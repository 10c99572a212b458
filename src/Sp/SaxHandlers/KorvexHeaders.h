// What a downloaded message says about itself beside its MIME: the lines the server writes ahead
// of the message (tags, tag names, conversation, received time, flags, the address a calendar
// message was delivered for, the antivirus mark), and the JSON metadata that precedes each
// message of a zip download.
//   KorvexHeaders headers;
//   if (!ParseSomeKorvexHeaders(head, length, primary, bes, headers)) { /* ignore the message */ }
//   GetKorvexHeadersFromJSON(meta, headers);  // replaces the five metadata texts
#pragma once

#include <string>

namespace Korvex::Sync::SaxHandlers {

struct KorvexHeaders {
    std::string tags;
    std::string tagNames;
    std::string conversation;
    std::string received;
    std::string flags;
    std::string intendedFor;
    bool antivirus = false;
    bool share = false;
    bool returnPath = false;
};

// Reads the head of one message: 1 to go on, 0 when the message is to be ignored (its flags
// carry "x"; in the BES edition, a calendar message delivered for another address). Only the
// leading block the server writes (the consecutive lines at the very start that begin with
// "X-Korvex-" or "x-antivirus:") gives the product values, so the message's own headers cannot
// pose as them. A NUL ends the head early.
int ParseSomeKorvexHeaders(const char *head, size_t length, bool primaryStore, bool besEdition, KorvexHeaders &out);

// The five metadata texts of a zip entry's JSON meta replace those of the headers; false (and
// nothing changed) when the text is no JSON object.
bool GetKorvexHeadersFromJSON(const std::string &meta, KorvexHeaders &out);

// The meta's "id" as JsonCpp reads it: false without a JSON object or an integer "id" that fits
// 32 bits.
bool JsonMetaId(const std::string &meta, long &id);

// The JSON form of tag names (separated by ":", a colon of a name written "\:") in the list
// form of the sync answers (separated by ",", with "," "\" and '"' escaped by a backslash).
std::string JsonTagNamesToHeaderForm(const std::string &names);

}  // namespace Korvex::Sync::SaxHandlers
