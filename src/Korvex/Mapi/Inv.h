// One invitation: one version of a calendar item or of one of its occurrences, with its
// components, the time zones they refer to, the body texts, the MIME form and the MAPI message
// it came with. Made only by createInv and released with destroy(); it owns its components,
// zones and texts and holds one reference on its MIME stream and its message.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <objidl.h>

#include <stdlib.h>

#include <vector>

#include "KvxExports.h"
#include "ScopedInterface.h"

namespace Korvex::Mail {

class Comp;
class TimeZone;

class KVXRPC_API Inv {
public:
    static Inv *createInv();  // null when memory runs out
    void destroy();           // nothing on null

    void SetId(const wchar_t *text) { m_lId = text ? _wtoi(text) : 0; }
    void SetId(long id) { m_lId = id; }
    long GetId() const { return m_lId; }
    void SetSeqId(const wchar_t *text) { m_lSeqId = text ? _wtoi(text) : 0; }
    void SetSeqId(long seqId) { m_lSeqId = seqId; }
    long GetSeqId() const { return m_lSeqId; }
    // The server's date-time text of the occurrence this invitation replaces.
    void SetRecurId(const wchar_t *text);
    const wchar_t *GetRecurId() const { return m_pszRecurId; }
    void SetMimeBuffer(const char *text);
    const char *GetMimeBuffer() const { return m_pszMimeBuffer; }
    void SetBody(const wchar_t *text);
    const wchar_t *GetBody() const { return m_pszBody; }
    void SetHTML(const wchar_t *text);
    const wchar_t *GetHTML() const { return m_pszHtml; }
    void SetReply(BOOL reply) { m_bReply = reply; }
    BOOL IsReply() const { return m_bReply; }

    // Each keeps one reference of its own; the getters add none.
    void SetMapiMsg(IMessage *message);
    IMessage *GetMapiMsg() const { return m_message.Get(); }
    void SetMimeStream(IStream *stream);
    IStream *GetMimeStream() const { return m_mimeStream.Get(); }

    void addCompPart(Comp *comp);  // owned from now on; null is ignored
    int NumComps() const { return static_cast<int>(m_comps.size()); }
    Comp &CompAt(int index) const { return *m_comps[index]; }

    // A new zone of the invitation holding a copy of the id and nothing else; null when memory
    // runs out.
    TimeZone *AddTimeZone(const wchar_t *id);
    int NumTimeZones() const { return static_cast<int>(m_zones.size()); }
    TimeZone &TimeZoneAt(int index) const { return *m_zones[index]; }
    // The first zone whose id equals the text exactly (case counts); a zone without id never matches.
    TimeZone *TimeZoneById(const wchar_t *id) const;

    // An invitation for one occurrence made from this one, owned by the caller (null when memory
    // runs out): ids, texts, stream and message, the zones' ids only, and a copy of the first
    // component without its organizer and marked recurring. The copy is never a reply.
    Inv *Clone() const;

    Inv(const Inv &) = delete;
    Inv &operator=(const Inv &) = delete;

private:
    Inv() = default;
    ~Inv();
    // Out of the compiler's sight, so that destroy() on null stays a no-op.
    [[gnu::noipa]] static void Free(Inv *inv);

    long m_lId = 0;
    long m_lSeqId = 0;
    wchar_t *m_pszRecurId = nullptr;
    char *m_pszMimeBuffer = nullptr;
    wchar_t *m_pszBody = nullptr;
    wchar_t *m_pszHtml = nullptr;
    BOOL m_bReply = FALSE;
    Util::ScopedInterface<IMessage> m_message;
    Util::ScopedInterface<IStream> m_mimeStream;
    std::vector<Comp *> m_comps;
    std::vector<TimeZone *> m_zones;
};

}  // namespace Korvex::Mail
