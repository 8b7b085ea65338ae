// A proxy that challenges every request inside a call (401 or 407), as many PBXs do: the phone's
// hold, resume and hang-up each go again with credentials inside the call's dialog (the far
// end's tag, the route through the proxy), so the hold takes effect at the far end and the BYE
// ends its call; and two such proxies of two realms in a chain. kamailio is the proxy, sipp the
// far end.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "support/KamailioPeer.h"
#include "support/SippPeer.h"

namespace {

using namespace std::chrono_literals;

std::string HeaderOf(const std::string& message, const std::string& name) {
    const size_t at = message.find("\n" + name + ": ");
    if (at == std::string::npos) return {};
    const size_t start = at + name.size() + 3;
    return message.substr(start, message.find_first_of("\r\n", start) - start);
}

// The requests of a method sipp received, one text each; a repeat (same CSeq) counts once.
std::vector<std::string> ReceivedRequests(const std::string& messages, const std::string& method) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    const std::string line = "\n" + method + " sip:";
    for (size_t at = messages.find(line); at != std::string::npos; at = messages.find(line, at + 1)) {
        const size_t end = messages.find("\n\n", at + 1);
        std::string request = messages.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (seen.insert(HeaderOf(request, "CSeq")).second) out.push_back(std::move(request));
    }
    return out;
}

class E2EChallengedInDialog : public ::testing::TestWithParam<int> {};

TEST_P(E2EChallengedInDialog, HoldResumeAndByeGoAgainInsideTheCall) {
    const int status = GetParam();
    if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("sipp").empty())
        GTEST_SKIP() << "kamailio or sipp is not installed";
    vtest::KamailioPeer kamailio;
    vtest::KamailioPeer::Options k;
    k.challengeInDialog = status;
    ASSERT_TRUE(kamailio.Start(k)) << kamailio.Error();
    vtest::SippPeer sipp;
    vtest::SippPeer::Options far;
    far.scenario = "lines_proxied_hold_resume_uas.xml";
    far.timeout = 90s;
    ASSERT_TRUE(sipp.Start(far)) << sipp.Error();

    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = kamailio.Password("alice");
    o.registrar = kamailio.HostPort();
    ASSERT_TRUE(phone.Start(o, {"sip:bob@" + sipp.HostPort()}));
    auto report = [&] {
        return "--- phone\n" + phone.Log() + "\n--- kamailio\n" + kamailio.Log() + "\n" + sipp.Report();
    };
    ASSERT_TRUE(phone.WaitLog("line: NotifyLineState 1 0 16 0", 30s)) << report();

    ASSERT_TRUE(phone.Command("hold 1")) << report();
    ASSERT_TRUE(phone.WaitLog("line: NotifyLineState 1 0 18 0", 20s)) << report();
    ASSERT_TRUE(phone.Command("resume 1")) << report();
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            const std::string log = phone.Log();
            return log.rfind("line: NotifyLineState 1 0 16 0") > log.find("line: NotifyLineState 1 0 18 0");
        },
        20s))
        << report();
    ASSERT_TRUE(phone.Command("hangup 1")) << report();
    // sipp's scenario ends well only once it confirmed the BYE: the far end's call is over.
    EXPECT_EQ(sipp.Wait(30s), 0) << report();
    EXPECT_TRUE(phone.WaitLog("line: NotifyLineHungUp 1", 20s)) << report();

    // Each of the three was challenged once (a repeat on the wire has the same CSeq), and its
    // resend carried credentials.
    const std::string log = kamailio.Log();
    for (const char* method : {"INVITE", "BYE"}) {
        const std::string challenged = std::string("vtest: challenge in-dialog ") + method + " cseq ";
        std::set<std::string> cseqs;
        for (size_t at = log.find(challenged); at != std::string::npos; at = log.find(challenged, at + 1)) {
            const size_t from = at + challenged.size();
            cseqs.insert(log.substr(from, log.find(' ', from) - from));
        }
        EXPECT_EQ(cseqs.size(), std::string(method) == "INVITE" ? 2u : 1u) << method << "\n" << report();
    }
    // On the wire to the proxy, each resend names the far end's tag and the proxy's route.
    const std::string proxyRoute = "127.0.0.1:" + std::to_string(kamailio.Port()) + ";lr";
    std::set<std::string> resends;  // by CSeq: a resend repeated on the wire counts once
    for (size_t at = log.find("vtest: in-dialog "); at != std::string::npos;
         at = log.find("vtest: in-dialog ", at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        if (line.find("credentials [") == std::string::npos ||
            line.find("credentials [<null><null>]") != std::string::npos)
            continue;
        const size_t cseq = line.find(" cseq ");
        resends.insert(line.substr(cseq, line.find(' ', cseq + 6) - cseq));
        EXPECT_EQ(line.find("to-tag []"), std::string::npos) << line;
        EXPECT_EQ(line.find("to-tag [<null>]"), std::string::npos) << line;
        EXPECT_NE(line.find("SIPpTag01"), std::string::npos) << line;
        EXPECT_NE(line.find(proxyRoute), std::string::npos) << line;
    }
    EXPECT_EQ(resends.size(), 3u) << report();
    // What reached the far end: the hold (recvonly to our sendonly), the resume and the BYE, each
    // inside its dialog (its own tag in To), each once.
    const std::string messages = sipp.Messages();
    const std::vector<std::string> invites = ReceivedRequests(messages, "INVITE");
    const std::vector<std::string> byes = ReceivedRequests(messages, "BYE");
    ASSERT_EQ(invites.size(), 3u) << report();
    ASSERT_EQ(byes.size(), 1u) << report();
    for (const std::string& request : {invites[1], invites[2], byes[0]})
        EXPECT_NE(HeaderOf(request, "To").find(";tag="), std::string::npos) << request;
    EXPECT_NE(invites[1].find("a=sendonly"), std::string::npos) << invites[1];
    EXPECT_EQ(invites[2].find("a=sendonly"), std::string::npos) << invites[2];
    EXPECT_EQ(phone.Log().find("Hold failed"), std::string::npos) << report();
    EXPECT_EQ(phone.Log().find("Resume failed"), std::string::npos) << report();
}

// The CSeqs of a method's requests a proxy's log says it let through in its realm, first requests
// and requests inside the call alike.
std::set<std::string> AuthorizedInRealm(const std::string& log, const std::string& method, const std::string& realm) {
    std::set<std::string> cseqs;
    for (const char* kind : {"vtest: ", "vtest: in-dialog "}) {
        const std::string head = std::string(kind) + method + " cseq ";
        for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
            const std::string line = log.substr(at, log.find('\n', at) - at);
            if (line.find(" authorized in realm " + realm) == std::string::npos) continue;
            const std::string cseq = line.substr(head.size());
            cseqs.insert(cseq.substr(0, cseq.find(' ')));
        }
    }
    return cseqs;
}

// Two proxies of two realms in a chain, an enterprise's before a provider's, each wanting its own
// credentials for every request of the call: the INVITE, the hold, the resume and the BYE each go
// again until they carry the credentials of both realms, and the far end's call is placed, held,
// resumed and ended. kamailio twice, sipp the far end.
TEST(E2EChallengedByTwoRealms, ACallIsPlacedHeldResumedAndEndedThroughBoth) {
    if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("sipp").empty())
        GTEST_SKIP() << "kamailio or sipp is not installed";
    const std::string password = "alice-pw-4711";
    vtest::KamailioPeer provider;
    vtest::KamailioPeer::Options p;
    p.realm = "provider.test";
    p.accounts = {{"alice", password}};
    p.authenticateForeignCalls = true;
    p.challengeInDialog = 407;
    ASSERT_TRUE(provider.Start(p)) << provider.Error();
    vtest::KamailioPeer enterprise;
    vtest::KamailioPeer::Options e;
    e.realm = "enterprise.test";
    e.accounts = {{"alice", password}};
    e.nextHop = provider.HostPort();
    // The phone's From names its own address, not the proxy's domain.
    e.authenticateForeignCalls = true;
    e.challengeInDialog = 407;
    ASSERT_TRUE(enterprise.Start(e)) << enterprise.Error();
    vtest::SippPeer sipp;
    vtest::SippPeer::Options far;
    far.scenario = "lines_proxied_hold_resume_uas.xml";
    far.timeout = 90s;
    ASSERT_TRUE(sipp.Start(far)) << sipp.Error();

    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = password;
    o.registrar = enterprise.HostPort();
    ASSERT_TRUE(phone.Start(o, {"sip:bob@" + sipp.HostPort()}));
    auto report = [&] {
        return "--- phone\n" + phone.Log() + "\n--- enterprise proxy\n" + enterprise.Log() + "\n--- provider proxy\n" +
               provider.Log() + "\n" + sipp.Report();
    };
    ASSERT_TRUE(phone.WaitLog("line: NotifyLineState 1 0 16 0", 30s)) << report();
    ASSERT_TRUE(phone.Command("hold 1")) << report();
    ASSERT_TRUE(phone.WaitLog("line: NotifyLineState 1 0 18 0", 20s)) << report();
    ASSERT_TRUE(phone.Command("resume 1")) << report();
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            const std::string log = phone.Log();
            return log.rfind("line: NotifyLineState 1 0 16 0") > log.find("line: NotifyLineState 1 0 18 0");
        },
        20s))
        << report();
    ASSERT_TRUE(phone.Command("hangup 1")) << report();
    // sipp's scenario ends well only once it confirmed the BYE: the far end's call is over.
    EXPECT_EQ(sipp.Wait(30s), 0) << report();
    EXPECT_TRUE(phone.WaitLog("line: NotifyLineHungUp 1", 20s)) << report();

    // The provider let the call's three INVITEs and its BYE through, each a resend that the
    // enterprise let through too: it carried the credentials of both realms.
    for (const auto& [method, count] : {std::pair{"INVITE", 3u}, std::pair{"BYE", 1u}}) {
        const std::set<std::string> last = AuthorizedInRealm(provider.Log(), method, "provider.test");
        const std::set<std::string> first = AuthorizedInRealm(enterprise.Log(), method, "enterprise.test");
        EXPECT_EQ(last.size(), count) << method << "\n" << report();
        for (const std::string& cseq : last) EXPECT_EQ(first.count(cseq), 1u) << method << " " << cseq;
    }
    // What reached the far end: the call, the hold, the resume and the BYE, each once.
    const std::string messages = sipp.Messages();
    ASSERT_EQ(ReceivedRequests(messages, "INVITE").size(), 3u) << report();
    ASSERT_EQ(ReceivedRequests(messages, "BYE").size(), 1u) << report();
    for (const char* refusal : {"Call failed", "Hold failed", "Resume failed"})
        EXPECT_EQ(phone.Log().find(refusal), std::string::npos) << refusal << "\n" << report();
}

INSTANTIATE_TEST_SUITE_P(Proxy, E2EChallengedInDialog, ::testing::Values(401, 407),
                         [](const auto& info) { return "Challenged" + std::to_string(info.param); });

// A call the proxy forks to two far ends that both answer: the second answer is a dialog of its
// own, which the phone acknowledges and ends with a BYE of that dialog (RFC 3261 13.2.2.4). The
// proxy challenges that BYE as it challenges every request inside a dialog: it goes again with
// credentials, so neither far end stays connected to nobody. The call itself ends on the hang-up.
TEST(E2EForkedCall, TheStrayForksByeGoesAgainWhenChallenged) {
    if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("sipp").empty())
        GTEST_SKIP() << "kamailio or sipp is not installed";
    vtest::SippPeer forks[2];
    vtest::SippPeer::Options far;
    far.scenario = "e2e_forked_answer_uas.xml";
    far.timeout = 90s;
    for (vtest::SippPeer& fork : forks) ASSERT_TRUE(fork.Start(far)) << fork.Error();
    vtest::KamailioPeer kamailio;
    vtest::KamailioPeer::Options k;
    k.challengeInDialog = 407;
    k.forkTo = {"sip:bob@" + forks[0].HostPort(), "sip:bob@" + forks[1].HostPort()};
    ASSERT_TRUE(kamailio.Start(k)) << kamailio.Error();

    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = kamailio.Password("alice");
    o.registrar = kamailio.HostPort();
    ASSERT_TRUE(phone.Start(o, {"sip:fork@" + kamailio.HostPort()}));
    auto report = [&] {
        return "--- phone\n" + phone.Log() + "\n--- kamailio\n" + kamailio.Log() + "\n--- first fork\n" +
               forks[0].Report() + "\n--- second fork\n" + forks[1].Report();
    };
    ASSERT_TRUE(phone.WaitLog("line: NotifyLineState 1 0 16 0", 30s)) << report();
    // The stray fork's dialog ends by itself: one of the far ends took its BYE.
    int ended = -1;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            for (int i = 0; i < 2 && ended < 0; ++i)
                if (!forks[i].Running()) ended = i;
            return ended >= 0;
        },
        30s))
        << "neither fork's call ended\n"
        << report();
    EXPECT_EQ(forks[ended].Wait(5s), 0) << report();
    ASSERT_TRUE(phone.Command("hangup 1")) << report();
    EXPECT_EQ(forks[1 - ended].Wait(30s), 0) << report();
    EXPECT_TRUE(phone.WaitLog("line: NotifyLineHungUp 1", 20s)) << report();
    // Both dialogs' BYEs were challenged (the far ends above took them only with credentials).
    const std::string log = kamailio.Log();
    size_t challenged = 0;
    for (size_t at = log.find("vtest: challenge in-dialog BYE"); at != std::string::npos;
         at = log.find("vtest: challenge in-dialog BYE", at + 1))
        ++challenged;
    EXPECT_GE(challenged, 2u) << report();
}

}  // namespace
