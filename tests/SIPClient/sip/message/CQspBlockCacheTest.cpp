// Messages and contacts reuse freed blocks per thread: a block freed on another thread than
// the one that made it must serve that thread's next objects as a fresh one, never two live
// objects at once, and a thread's leftovers go back to the heap when it ends.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SIPClient/sip/message/CQspSIPMessage.h"

namespace {

const std::string kInvite =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bK776asdhds\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@192.0.2.101>, <sip:alice@192.0.2.102>;q=0.9\r\n"
    "Record-Route: <sip:p1.example.com;lr>, <sip:p2.example.com;lr>\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

typedef std::vector<std::unique_ptr<CQspSIPMessage>> TMessages;

TMessages Make(size_t count) {
    TMessages messages;
    for (size_t i = 0; i < count; ++i)
        messages.push_back(std::make_unique<CQspSIPMessage>(kInvite.data(), static_cast<uint32_t>(kInvite.size())));
    return messages;
}

// Every message read whole, and no two share a block (theirs or their entries').
void ExpectWholeAndDistinct(const TMessages& messages) {
    std::set<const void*> blocks;
    for (const auto& m : messages) {
        ASSERT_FALSE(m->IsInvalid()) << m->GetInvalidReason();
        EXPECT_EQ(m->m_nCSeq, 314159u);
        EXPECT_EQ(std::string(m->m_strCallID.GetUTF8()), "a84b4c76e66710@pc33.atlanta.example.com");
        EXPECT_EQ(m->From().TagView(), "1928301774");
        ASSERT_EQ(m->Contacts().GetCount(), 2u);
        EXPECT_EQ(m->Contacts().GetHeadPosition()->value->URL().HostView(), "192.0.2.102");  // q 0.9 before no q
        CQspContactList routes;
        m->GetRecordRoutes(&routes);
        ASSERT_EQ(routes.GetCount(), 2u);
        EXPECT_EQ(routes.GetTailPosition()->value->URL().HostView(), "p2.example.com");
        EXPECT_TRUE(blocks.insert(m.get()).second);
        for (auto* n = m->Contacts().GetHeadPosition(); n != nullptr; n = n->pNext)
            EXPECT_TRUE(blocks.insert(n->value).second);
    }
}

TEST(SIPMessageBlocks, BlocksFreedOnAnotherThreadServeThatThreadAsNew) {
    // More than a thread keeps, so some blocks go back to the heap on the way.
    TMessages made = Make(40);
    ExpectWholeAndDistinct(made);
    std::thread other([&made] {
        made.clear();  // the blocks join this thread's cache
        TMessages again = Make(40);
        ExpectWholeAndDistinct(again);
        // A message built by hand in a reused block starts from its initial values.
        again.clear();
        auto built = std::make_unique<CQspSIPMessage>(200u);
        EXPECT_FALSE(built->IsInvalid());
        EXPECT_EQ(built->m_nCSeq, CQspSIPMessage::kNoCSeq);
        EXPECT_TRUE(built->m_strCallID.IsEmpty());
        EXPECT_FALSE(built->HasFrom());
        EXPECT_EQ(built->Contacts().GetCount(), 0u);
        EXPECT_FALSE(built->HasVia());
    });
    other.join();
    // The other thread has ended with blocks in its cache; this one goes on with its own.
    TMessages mine = Make(40);
    ExpectWholeAndDistinct(mine);
}

}  // namespace
