#pragma once
// Scope guards that release what an owner's pointer variable holds when the scope is left,
// also by an exception. An owner that keeps the object sets its variable to null first.
// The template argument may be given as the element type or as the pointer type:
// CLbEnsureArrayDeleteCalled<char> and CLbEnsureArrayDeleteCalled<char*> are the same guard.
#include <cstring>
#include <type_traits>

#include "Lb/LbUtils/LbUtilsHelpers.h"

template <class T>
class CLbEnsureDeleteCalled {
public:
    using Pointer = std::conditional_t<std::is_pointer_v<T>, T, T*>;
    explicit CLbEnsureDeleteCalled(Pointer* owner) : m_pOwner(owner) {}
    virtual ~CLbEnsureDeleteCalled() {
        if (m_pOwner && *m_pOwner) {
            delete *m_pOwner;
            *m_pOwner = nullptr;
        }
    }
    CLbEnsureDeleteCalled(const CLbEnsureDeleteCalled&) = delete;
    CLbEnsureDeleteCalled& operator=(const CLbEnsureDeleteCalled&) = delete;

private:
    Pointer* m_pOwner;
};

template <class T>
class CLbEnsureArrayDeleteCalled {
public:
    using Pointer = std::conditional_t<std::is_pointer_v<T>, T, T*>;
    explicit CLbEnsureArrayDeleteCalled(Pointer* owner) : m_pOwner(owner) {}
    virtual ~CLbEnsureArrayDeleteCalled() {
        if (m_pOwner && *m_pOwner) {
            delete[] * m_pOwner;
            *m_pOwner = nullptr;
        }
    }
    CLbEnsureArrayDeleteCalled(const CLbEnsureArrayDeleteCalled&) = delete;
    CLbEnsureArrayDeleteCalled& operator=(const CLbEnsureArrayDeleteCalled&) = delete;

private:
    Pointer* m_pOwner;
};

// Releases a library heap block (LbHeapAlloc family) of any pointer type.
class CLbEnsureFreeCalled {
public:
    template <class T>
    explicit CLbEnsureFreeCalled(T** owner) : m_pOwner(static_cast<void*>(owner)) {}
    virtual ~CLbEnsureFreeCalled() {
        if (!m_pOwner) return;
        // The variable is read and cleared bytewise: its pointer type is not known here.
        void* block = nullptr;
        std::memcpy(&block, m_pOwner, sizeof(block));
        if (block) {
            LbHeapFree(&block);
            std::memset(m_pOwner, 0, sizeof(void*));
        }
    }
    CLbEnsureFreeCalled(const CLbEnsureFreeCalled&) = delete;
    CLbEnsureFreeCalled& operator=(const CLbEnsureFreeCalled&) = delete;

private:
    void* m_pOwner;  // address of the owner's pointer variable
};
