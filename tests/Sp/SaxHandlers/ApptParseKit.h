// Calendar items parsed the way the item writer parses them: a GetAppointmentResponse document in
// MSXML's DOM with XPath and the protocol's prefixes, its "appt" or "task" elements handed to the
// handler's parser. The handler here has no store and no connection (invites are read without
// their MIME text unless a case gives it a connection).
#pragma once

#include <gtest/gtest.h>

#include <msxml2.h>

#include <string>

#include "Mapi/Appointment.h"
#include "Mapi/Comp.h"
#include "Mapi/Inv.h"
#include "Rpc/Dom.h"
#include "SaxHandlers/SyncSAXHandler.h"
#include "ScopedInterface.h"

namespace Korvex::Test::ApptParse {

// A handler whose task flag a case sets.
class ParseHandler : public Sync::SaxHandlers::SyncSAXHandler {
public:
    explicit ParseHandler(Rpc::KorvexConnection *connection = nullptr, IMsgStore *store = nullptr)
        : SyncSAXHandler(store, connection, 0, 0, 1, nullptr, 0)
    {
        AddRef();
    }
    void SetTask(bool task) { m_nAppointmentKind = task ? 1 : 0; }
    Mail::Inv *CurrentInvite() const { return m_pCurInv; }
};

struct HandlerHolder {
    explicit HandlerHolder(ParseHandler *h) : handler(h) {}
    ~HandlerHolder() { handler->Release(); }
    HandlerHolder(const HandlerHolder &) = delete;
    HandlerHolder &operator=(const HandlerHolder &) = delete;
    ParseHandler *operator->() const { return handler; }
    ParseHandler *handler;
};

// The answer document around the items' XML.
inline std::wstring Answer(const std::wstring &items, bool task = false)
{
    const wchar_t *name = task ? L"GetTaskResponse" : L"GetAppointmentResponse";
    return std::wstring(L"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><") + name +
           L" xmlns=\"urn:korvexMail\">" + items + L"</" + name + L"></soap:Body></soap:Envelope>";
}

// Loads the text; false when MSXML takes no document from it.
inline bool LoadDocument(const std::wstring &xml, Util::ScopedInterface<IXMLDOMDocument2> &document)
{
    if (FAILED(Rpc::Dom::CreateDocument(document.Out()))) {
        return false;
    }
    VARIANT_BOOL loaded = VARIANT_FALSE;
    BSTR text = SysAllocStringLen(xml.data(), static_cast<UINT>(xml.size()));
    const HRESULT hr = document->loadXML(text, &loaded);
    SysFreeString(text);
    return hr == S_OK && loaded == VARIANT_TRUE && SUCCEEDED(Rpc::Dom::SetSelection(document.Get()));
}

// Every item element of the document through the parser, in order; the number parsed.
inline int ParseItems(ParseHandler *handler, IXMLDOMDocument2 *document, bool task = false)
{
    handler->SetTask(task);
    Util::ScopedInterface<IXMLDOMNodeList> items;
    BSTR query = SysAllocString(task ? L"//mail:task" : L"//mail:appt");
    const HRESULT hr = document->selectNodes(query, items.Out());
    SysFreeString(query);
    long count = 0;
    if (hr != S_OK || !items || FAILED(items->get_length(&count))) {
        return 0;
    }
    for (long i = 0; i < count; ++i) {
        Util::ScopedInterface<IXMLDOMNode> item;
        if (items->get_item(i, item.Out()) == S_OK && item) {
            handler->ParseAppointmentNode(item.Get());
        }
    }
    return static_cast<int>(count);
}

// What a component's recurrence rule must hold.
struct RuleFields {
    Mail::RecurrenceType::Value type;
    int a, b, c;
    BOOL untilFlag;
    double end;
};

inline void ExpectRule(const Mail::Comp &comp, const RuleFields &want)
{
    ASSERT_TRUE(comp.GetIsRecurring());
    const Mail::_Recurrence &r = comp.GetRecurrence();
    EXPECT_EQ(want.type, r.type.GetRecurrenceTypeValue());
    EXPECT_EQ(want.a, r.first);
    EXPECT_EQ(want.b, r.second);
    EXPECT_EQ(want.c, r.third);
    EXPECT_EQ(want.untilFlag, r.untilFlag);
    EXPECT_DOUBLE_EQ(want.end, r.endValue);
}

// The first element the query selects in a document of the text (for the readers that take a node).
class Fragment {
public:
    Fragment(const std::wstring &xml, const wchar_t *query)
    {
        const std::wstring wrapped = L"<r xmlns=\"urn:korvexMail\">" + xml + L"</r>";
        EXPECT_TRUE(LoadDocument(wrapped, m_document)) << std::string(wrapped.begin(), wrapped.end());
        if (m_document) {
            BSTR q = SysAllocString(query);
            m_document->selectSingleNode(q, m_node.Out());
            SysFreeString(q);
        }
    }
    IXMLDOMNode *Node() const { return m_node.Get(); }

private:
    Util::ScopedInterface<IXMLDOMDocument2> m_document;
    Util::ScopedInterface<IXMLDOMNode> m_node;
};

}  // namespace Korvex::Test::ApptParse
