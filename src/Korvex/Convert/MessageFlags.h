// The server's flags of a mail item: one letter per set flag ("sarwufdxnt^"), read into a bit set
// and written back in letter order. A plain value, copied freely.
//   MessageFlags flags;
//   flags.FromString(L"uf");
//   if (flags.Unread()) ...   // 0x10 when set
//   flags.Replied(TRUE);
//   flags.AsString();         // L"ruf"
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Mail {

class KVXRPC_API MessageFlags {
public:
    MessageFlags();

    // Null keeps the flags; otherwise every letter of the table sets its bit and anything else
    // (upper case included) is skipped.
    void FromString(const char *text);
    void FromString(const wchar_t *text);
    // The object's own buffer, valid until the next call.
    const wchar_t *AsString();

    // Each getter returns its bit value when set, else 0; each setter sets (non-zero) or clears
    // its bit only.
    int FromMe() const;
    int Attach() const;
    int Replied() const;
    int Forwarded() const;
    int Unread() const;
    int Flagged() const;
    int Draft() const;
    int IMAPDeleted() const;
    int Notified() const;
    int IsNote() const;
    int IsPost() const;

    void FromMe(int set);
    void Attach(int set);
    void Replied(int set);
    void Forwarded(int set);
    void Unread(int set);
    void Flagged(int set);
    void Draft(int set);
    void IMAPDeleted(int set);
    void Notified(int set);
    void IsNote(int set);
    void IsPost(int set);

    static const char m_pcszFlag[];
    static const wchar_t m_pcszwFlag[];

private:
    template <class Char>
    void Parse(const Char *text, const Char *letters);
    int Get(int bit) const;
    void Set(int bit, int set);

    int m_nFlags;
    wchar_t m_szBuffer[12] = {};
};

}  // namespace Korvex::Mail
