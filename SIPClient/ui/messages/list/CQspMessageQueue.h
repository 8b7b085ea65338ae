#pragma once
// The queue of messages waiting for the message window: the head is the current message. Nodes
// come from a pool in blocks. Messages handed in with the front flag go ahead of the head, in
// their order; others join the tail. UI thread only.
#include <cstdint>
#include <vector>

#include "Lb/LbUtils/CLbList.h"
#include "SIPClient/ui/messages/list/QspMessageList.h"

class CQspMessageQueue {
public:
    static constexpr uint32_t kBlockSize = 11;

    CQspMessageQueue() : m_list(kBlockSize) {}

    // Adds the messages of one hand-in, in their order: at the tail, or with `front` ahead of the
    // head (an empty queue takes them as they come).
    void Add(const std::vector<TQspQueuedMessage>& messages, bool front);
    // The current message; null when the queue is empty.
    TQspQueuedMessage* Head();
    void RemoveHead();
    void RemoveAll() { m_list.RemoveAll(); }
    uint32_t Count() const { return m_list.GetCount(); }
    bool IsEmpty() const { return m_list.IsEmpty(); }
    // The ids in queue order (tests and the log).
    std::vector<CLbString> Ids() const;

private:
    CLbList<TQspQueuedMessage> m_list;
};
