#include "SIPClient/ui/messages/list/CQspMessageQueue.h"

void CQspMessageQueue::Add(const std::vector<TQspQueuedMessage>& messages, bool front) {
    // Each one goes just before the old head, so the hand-in keeps its order ahead of it.
    auto* before = front ? m_list.GetHeadPosition() : nullptr;
    for (const TQspQueuedMessage& m : messages) {
        if (before) m_list.InsertBefore(before, m);
        else m_list.AddTail(m);
    }
}

TQspQueuedMessage* CQspMessageQueue::Head() {
    auto* head = m_list.GetHeadPosition();
    return head ? &CLbList<TQspQueuedMessage>::GetAt(head) : nullptr;
}

void CQspMessageQueue::RemoveHead() {
    if (auto* head = m_list.GetHeadPosition()) m_list.RemoveAt(head);
}

std::vector<CLbString> CQspMessageQueue::Ids() const {
    std::vector<CLbString> ids;
    for (auto* n = m_list.GetHeadPosition(); n; n = n->pNext) ids.push_back(CLbList<TQspQueuedMessage>::GetAt(n).id);
    return ids;
}
