// The event sources of an object: IConnectionPointContainer over one connection point per source
// id. Advise asks the sink for the source id, else for IDispatch. Fire calls Invoke (DISPATCH_METHOD,
// the arguments right to left) on a snapshot of the sinks, each held during its call, so a sink
// that unadvises itself or fails harms no other; each sink's call runs inside the host's busy mark,
// as a call into an add-in. An object derives from EventSource next to its dispatch interface and
// answers IID_IConnectionPointContainer with it.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/ComPtr.h"

namespace KvxClient {

class ClientHost;
class ConnectionPoint;

class EventSource : public IConnectionPointContainer {
public:
    EventSource() = default;
    virtual ~EventSource();
    // Sets the sources up (once, from the object's constructor).
    void InitSources(std::shared_ptr<ClientHost> host, const wchar_t *kind, std::initializer_list<IID> sources);
    EventSource(const EventSource &) = delete;
    EventSource &operator=(const EventSource &) = delete;

    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints **points) override;
    STDMETHODIMP FindConnectionPoint(REFIID source, IConnectionPoint **point) override;

    // Calls every sink of source; args from left to right (objects as VT_DISPATCH), cleared after.
    void Fire(REFIID source, DISPID id, const wchar_t *name, std::vector<VARIANT> args = {});
    ULONG SinkCount(REFIID source) const;

private:
    ConnectionPoint *Point(REFIID source) const;

    std::shared_ptr<ClientHost> m_host;
    const wchar_t *m_kind = L"";
    std::vector<ConnectionPoint *> m_points;  // owned
};

// An object argument for Fire (a new reference).
VARIANT ObjectArg(IDispatch *object);

// What the host's KvxClientSinkCount asks a connection point for (answered by the host's own).
extern const IID IID_IKvxConnectionPoint;
ULONG SinksOf(IConnectionPoint *point);

}  // namespace KvxClient
