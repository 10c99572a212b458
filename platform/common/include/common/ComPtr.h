// Owns one reference to a COM object.
//   ComPtr<IMAPITable> table;
//   HResultError::Check(folder->GetContentsTable(0, table.Put()));
#pragma once

#include <utility>

namespace KvxPlatform {

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller holds.
    explicit ComPtr(T *object) : m_object(object) {}
    ComPtr(const ComPtr &other) : m_object(other.m_object)
    {
        if (m_object != nullptr) {
            m_object->AddRef();
        }
    }
    ComPtr(ComPtr &&other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ComPtr &operator=(ComPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~ComPtr()
    {
        if (m_object != nullptr) {
            m_object->Release();
        }
    }

    // Adds a reference of its own to a borrowed object.
    static ComPtr Share(T *object)
    {
        if (object != nullptr) {
            object->AddRef();
        }
        return ComPtr(object);
    }

    T *Get() const { return m_object; }
    T *operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // Clears the holder and returns the address to receive a new reference into.
    T **Put()
    {
        *this = ComPtr();
        return &m_object;
    }
    // Gives the reference to the caller.
    T *Detach() { return std::exchange(m_object, nullptr); }

private:
    T *m_object = nullptr;
};

}  // namespace KvxPlatform
