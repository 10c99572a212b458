// Owns one reference to a COM object.
#pragma once

#include <utility>

namespace KvxMapi::Streams {

template <typename T>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller holds.
    explicit ComRef(T *object) : m_object(object) {}
    ComRef(const ComRef &other) : m_object(other.m_object)
    {
        if (m_object != nullptr) {
            m_object->AddRef();
        }
    }
    ComRef(ComRef &&other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ComRef &operator=(ComRef other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~ComRef()
    {
        if (m_object != nullptr) {
            m_object->Release();
        }
    }

    // Adds a reference of its own to a borrowed object.
    static ComRef Share(T *object)
    {
        if (object != nullptr) {
            object->AddRef();
        }
        return ComRef(object);
    }

    T *Get() const { return m_object; }
    T *operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // Clears the holder and returns the address to receive a new reference into.
    T **Put()
    {
        *this = ComRef();
        return &m_object;
    }
    // Gives the reference to the caller.
    T *Detach() { return std::exchange(m_object, nullptr); }

private:
    T *m_object = nullptr;
};

}  // namespace KvxMapi::Streams
