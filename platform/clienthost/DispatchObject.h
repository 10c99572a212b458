// The base of every object of the model: IDispatch over a table of members reached by name
// (without case), each with its id (the shared ones fixed, the others numbered from their place),
// its argument counts and its get and put handlers; Application, Parent, Class and Session for
// every object. Calls from a thread other than the host's answer RPC_E_WRONG_THREAD and are
// recorded; the fault switch can make any member fail. A member runs inside the host's busy mark,
// so that a quit it asks for runs after it returned. A member without arguments answers
// DISPATCH_METHOD and DISPATCH_PROPERTYGET alike. A handler throws HResultError to fail: dispatch
// codes are returned as they are, others as DISP_E_EXCEPTION with the code in EXCEPINFO's scode
// (or the code itself where the caller gave no EXCEPINFO).
//   class Explorer final : public DispatchObject<Explorer, IOleWindow> {
//       static bool AnswersId(REFIID riid) { return riid == IID_OlkExplorer; }
//       static const MemberList<Explorer> &Members();  // {L"Caption", 0, 0, 0, &Explorer::Caption}
//       long ClassId() const;
//       IDispatch *ParentObject() const;
//       const wchar_t *Kind() const;
//   };
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <ocidl.h>
#include <oleidl.h>

#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "ClientHost.h"
#include "DispCall.h"
#include "HostRecord.h"
#include "KvxClientIds.h"
#include "common/ComObject.h"
#include "common/HResultError.h"

namespace KvxClient {

template <class T>
struct Member {
    const wchar_t *name;
    DISPID id;  // 0: numbered from the member's place in the table
    UINT minArgs;
    UINT maxArgs;
    void (T::*get)(DispCall &);
    void (T::*put)(DispCall &) = nullptr;
};
template <class T>
using MemberList = std::vector<Member<T>>;

// Whether hr is one of the dispatch codes Invoke answers itself.
inline bool IsDispatchCode(HRESULT hr) { return (hr & 0xFFFFFF00) == 0x80020000; }

// Throws a failure for the fault switch (an HRESULT, or an access violation raised here).
void ApplyFault(const HostRecord::Fault &fault);

template <class Derived, class... Others>
class DispatchObject : public KvxPlatform::ComObject<Derived, IDispatch, Others...> {
public:
    static constexpr HRESULT kNullOutPointer = E_POINTER;
    // IDispatch, and the object's public interface id (Derived::AnswersId).
    static bool Answers(REFIID riid) { return riid == IID_IDispatch || Derived::AnswersId(riid); }

    explicit DispatchObject(std::shared_ptr<ClientHost> host) : m_host(std::move(host)) {}

    STDMETHODIMP GetTypeInfoCount(UINT *count) override
    {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        return m_host->OnThread() ? S_OK : WrongThread(L"GetTypeInfoCount");
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **info) override
    {
        if (info) {
            *info = nullptr;
        }
        return m_host->OnThread() ? DISP_E_BADINDEX : WrongThread(L"GetTypeInfo");
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override
    {
        if (!m_host->OnThread()) {
            return WrongThread(names && count ? names[0] : L"GetIDsOfNames");
        }
        if (names == nullptr || ids == nullptr || count == 0) {
            return E_INVALIDARG;
        }
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
        }
        const Entry *entry = nullptr;
        for (const Entry &e : Table()) {
            if (names[0] && CompareStringOrdinal(names[0], -1, e.member.name, -1, TRUE) == CSTR_EQUAL) {
                entry = &e;
                break;
            }
        }
        if (entry == nullptr) {
            return DISP_E_UNKNOWNNAME;
        }
        ids[0] = entry->id;
        // Parameters have no names here.
        return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *result,
                        EXCEPINFO *exception, UINT *argError) override
    {
        const Entry *entry = Find(id);
        if (!m_host->OnThread()) {
            return WrongThread(entry ? entry->member.name : L"Invoke");
        }
        if (!m_host->Running()) {
            return RPC_E_DISCONNECTED;
        }
        if (entry == nullptr) {
            return DISP_E_MEMBERNOTFOUND;
        }
        Derived &self = static_cast<Derived &>(*this);
        if (HostRecord::AnyFault()) {
            if (auto fault = HostRecord::FaultFor(self.Kind(), entry->member.name)) {
                ApplyFault(*fault);
                return fault->hr;
            }
        }
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        if (params == nullptr) {
            params = &none;
        }
        if (result) {
            VariantInit(result);
        }
        const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
        if (params->cNamedArgs > (put ? 1u : 0u) ||
            (put && (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))) {
            return put ? DISP_E_PARAMNOTOPTIONAL : DISP_E_NONAMEDARGS;
        }
        auto handler = put ? entry->member.put : entry->member.get;
        if (handler == nullptr || (!put && (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0)) {
            return DISP_E_MEMBERNOTFOUND;
        }
        DispCall call(flags, params, result);
        if (call.Count() < entry->member.minArgs || call.Count() > entry->member.maxArgs) {
            return DISP_E_BADPARAMCOUNT;
        }
        HRESULT hr = S_OK;
        try {
            ClientHost::Busy busy(*m_host);
            (self.*handler)(call);
            return S_OK;
        } catch (const ArgumentError &e) {
            if (argError) {
                *argError = e.Position();
            }
            if (result) {
                VariantClear(result);
            }
            return e.Code();
        } catch (const KvxPlatform::HResultError &e) {
            hr = e.Code();
        } catch (const std::bad_alloc &) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
            hr = E_FAIL;
        }
        if (result) {
            VariantClear(result);
        }
        if (IsDispatchCode(hr) || exception == nullptr) {
            return hr;
        }
        *exception = EXCEPINFO{};
        exception->bstrSource = SysAllocString(self.Kind());
        exception->scode = hr;
        return DISP_E_EXCEPTION;
    }

    // The further interfaces an object derives from: its event sources, its window.
    void *AnswerOther(REFIID riid)
    {
        if constexpr (std::is_base_of_v<IConnectionPointContainer, Derived>) {
            if (riid == IID_IConnectionPointContainer) {
                return static_cast<IConnectionPointContainer *>(static_cast<Derived *>(this));
            }
        }
        if constexpr (std::is_base_of_v<IOleWindow, Derived>) {
            if (riid == IID_IOleWindow) {
                return static_cast<IOleWindow *>(static_cast<Derived *>(this));
            }
        }
        return nullptr;
    }

    const std::shared_ptr<ClientHost> &Host() const { return m_host; }
    // A new reference to this object's IDispatch.
    IDispatch *NewRef()
    {
        this->AddRef();
        return static_cast<IDispatch *>(this);
    }

protected:
    // The shared members' handlers.
    void GetApplication(DispCall &call) { call.ReturnObject(m_host->ApplicationObject()); }
    void GetParent(DispCall &call) { call.ReturnObject(static_cast<Derived &>(*this).ParentObject()); }
    void GetClass(DispCall &call) { call.ReturnLong(static_cast<Derived &>(*this).ClassId()); }
    void GetSession(DispCall &call) { call.ReturnObject(m_host->NameSpaceObject()); }

    // IOleWindow::GetWindow of an explorer or inspector.
    HRESULT AnswerWindow(HWND window, HWND *out)
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (!m_host->OnThread()) {
            return WrongThread(L"GetWindow");
        }
        *out = window;
        return window ? S_OK : E_FAIL;
    }

    HRESULT WrongThread(const wchar_t *member)
    {
        HostRecord::Add(std::wstring(L"wrong thread: ") + static_cast<Derived &>(*this).Kind() + L"." +
                        (member ? member : L"?"));
        return RPC_E_WRONG_THREAD;
    }

private:
    struct Entry {
        Member<Derived> member;
        DISPID id;
    };

    static const std::vector<Entry> &Table()
    {
        static const std::vector<Entry> table = [] {
            std::vector<Entry> entries = {
                {{L"Application", KvxDispApplication, 0, 0, &DispatchObject::GetApplication}, KvxDispApplication},
                {{L"Parent", KvxDispParent, 0, 0, &DispatchObject::GetParent}, KvxDispParent},
                {{L"Class", KvxDispClass, 0, 0, &DispatchObject::GetClass}, KvxDispClass},
                {{L"Session", KvxDispSession, 0, 0, &DispatchObject::GetSession}, KvxDispSession},
            };
            DISPID next = 1;
            for (const Member<Derived> &m : Derived::Members()) {
                entries.push_back({m, m.id != 0 ? m.id : next});
                ++next;
            }
            return entries;
        }();
        return table;
    }
    static const Entry *Find(DISPID id)
    {
        for (const Entry &e : Table()) {
            if (e.id == id) {
                return &e;
            }
        }
        return nullptr;
    }

    std::shared_ptr<ClientHost> m_host;
};

}  // namespace KvxClient
