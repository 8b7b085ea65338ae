#pragma once
// CQspBlockCache: a per-thread stack of freed blocks of one size, for the objects every
// received datagram makes and drops (the message, its list entries). A message is over a
// kilobyte, and the general heap tidies its small free lists before every such request, so
// reusing the block is much cheaper than asking again.
//
// A block freed on another thread than the one that made it joins that thread's cache, which
// is fine: every block comes from and goes back to the global operator new. Each thread keeps
// at most `Keep` blocks and frees them when it ends. Address-sanitizer builds bypass the cache
// so a use after free is still caught.
#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QSP_BLOCK_CACHE_OFF 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QSP_BLOCK_CACHE_OFF 1
#endif
#endif

template <size_t Size, unsigned Keep>
class CQspBlockCache {
public:
    // A block of `size` bytes; one of the cache's when the size is its own. Null when the
    // heap refuses and `nothrow`, else std::bad_alloc as usual.
    static void* Take(size_t size, bool nothrow) {
#ifndef QSP_BLOCK_CACHE_OFF
        if (size == Size) {
            TStack& s = Stack();
            if (s.nCount != 0) return s.blocks[--s.nCount];
        }
#endif
        return nothrow ? ::operator new(size, std::nothrow) : ::operator new(size);
    }

    static void Give(void* block, [[maybe_unused]] size_t size) {
        if (block == nullptr) return;
#ifndef QSP_BLOCK_CACHE_OFF
        if (size == Size) {
            TStack& s = Stack();
            if (s.nCount < Keep && !s.bGone) {
                s.blocks[s.nCount++] = block;
                return;
            }
        }
#endif
        ::operator delete(block);
    }

private:
    struct TStack {
        void* blocks[Keep];
        unsigned nCount = 0;
        bool bGone = false;  // the thread is ending: its cache no longer takes blocks
        ~TStack() {
            bGone = true;
            while (nCount != 0) ::operator delete(blocks[--nCount]);
        }
    };
    static TStack& Stack() {
        static thread_local TStack s;
        return s;
    }
};
