// Later starts that hand the running phone (headless, registered to kamailio) a call-control
// command, as a person types them: quoted (-do="hold 1") and not (-do=hold 1, which reaches the
// program as two arguments). The words after -do= are the command's and nothing is dialled; a
// command that finds nothing to do on its line is refused with what the line is doing and exit
// code 1, one that acts is said as done with 0. The lines: 1 in a call with bob (baresip,
// answering by itself), talked on and then held; 6 ringing from carol (baresip), then in that
// call; 2 never used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

using namespace std::chrono_literals;

// How a person typed the command: its words as arguments of their own, or in one quoted -do=.
enum class EForm { kSplit, kQuoted, kBoth };

struct TCommandStep {
    EForm form;
    const char* words;
    int exitCode;
    const char* printed;  // all the start prints
};

class E2ECommandWords : public ::testing::Test {
protected:
    void SetUp() override {
        if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("baresip").empty())
            GTEST_SKIP() << "kamailio or baresip is not installed";
        ASSERT_TRUE(m_kamailio.Start()) << m_kamailio.Error();
        ASSERT_TRUE(m_bob.Start(Peer("bob", true))) << m_bob.Error();
        ASSERT_TRUE(m_carol.Start(Peer("carol", false))) << m_carol.Error();
        ASSERT_TRUE(m_bob.WaitRegistered(20s)) << m_bob.Log() << m_kamailio.Log();
        vtest::PhoneProcess::Options o;
        o.user = "alice";
        o.password = m_kamailio.Password("alice");
        o.registrar = m_kamailio.HostPort();
        ASSERT_TRUE(m_phone.Start(o, {m_bob.Aor()}));
        ASSERT_TRUE(m_bob.WaitEvent("CALL_ESTABLISHED", 20s)) << m_bob.EventTrace() << Logs();
        ASSERT_TRUE(WaitAfter(0, "line: NotifyLineState 1 0 16 ")) << Logs();
    }

    vtest::BaresipPeer::Options Peer(const std::string& user, bool autoAnswer) {
        vtest::BaresipPeer::Options b;
        b.user = user;
        b.password = m_kamailio.Password(user);
        b.registrar = m_kamailio.HostPort();
        b.autoAnswer = autoAnswer;
        return b;
    }

    // Runs the step as a later start in the form it names (both, one after the other, when the
    // step changes nothing), and checks its exit code and all it printed.
    void Run(const TCommandStep& step) {
        const std::string words = step.words;
        for (EForm form : {EForm::kSplit, EForm::kQuoted}) {
            if (step.form != EForm::kBoth && step.form != form) continue;
            std::vector<std::string> args = {"-headless"};
            if (form == EForm::kQuoted) {
                args.push_back("-do=" + words);
            } else {
                size_t at = words.find(' ');
                args.push_back("-do=" + words.substr(0, at));
                while (at != std::string::npos) {
                    const size_t next = words.find(' ', at + 1);
                    args.push_back(words.substr(at + 1, next == std::string::npos ? next : next - at - 1));
                    at = next;
                }
            }
            std::string printed;
            const int code = m_phone.StartAgain(args, &printed);
            std::string typed;
            for (const std::string& a : args) typed += " " + a;
            EXPECT_EQ(code, step.exitCode) << "vantro" << typed << "\n" << printed << Logs();
            EXPECT_EQ(printed, std::string(step.printed) + "\n") << "vantro" << typed;
        }
    }

    // Where the phone's log ends now: what an action does is looked for after it.
    size_t Mark() const { return m_phone.Log().size(); }
    // Waits until the phone reports `state` on `line` past `mark`.
    bool WaitState(size_t mark, int line, TLineState state) {
        return WaitAfter(mark, "line: NotifyLineState " + std::to_string(line) + " 0 " +
                                   std::to_string(static_cast<int>(state)) + " ");
    }
    bool WaitHungUp(size_t mark, int line) {
        return WaitAfter(mark, "line: NotifyLineHungUp " + std::to_string(line) + "\n");
    }
    bool WaitAfter(size_t mark, const std::string& key) {
        return vtest::WaitFor([&] { return m_phone.Log().find(key, mark) != std::string::npos; }, 20s);
    }
    std::string Logs() { return "\nphone:\n" + m_phone.Log() + "\nkamailio:\n" + m_kamailio.Log(); }

    vtest::KamailioPeer m_kamailio;
    vtest::BaresipPeer m_bob;
    vtest::BaresipPeer m_carol;
    vtest::PhoneProcess m_phone;
};

TEST_F(E2ECommandWords, TheWordsAreTheCommandsAndACommandWithNothingToDoIsRefused) {
    // Line 1 is talked on; line 2 has no call.
    const TCommandStep talking[] = {
        {EForm::kBoth, "resume 1", 1, "vantro: command refused: line 1 is not on hold"},
        {EForm::kBoth, "answer 1", 1, "vantro: command refused: line 1 is not ringing"},
        {EForm::kBoth, "hold 2", 1, "vantro: command refused: line 2 has no call"},
        {EForm::kBoth, "resume 2", 1, "vantro: command refused: line 2 has no call"},
        {EForm::kBoth, "hangup 2", 1, "vantro: command refused: line 2 has no call"},
        {EForm::kBoth, "answer 2", 1, "vantro: command refused: line 2 is not ringing"},
    };
    for (const TCommandStep& s : talking) ASSERT_NO_FATAL_FAILURE(Run(s));
    size_t mark = Mark();
    ASSERT_NO_FATAL_FAILURE(Run({EForm::kSplit, "hold 1", 0, "holding line 1"}));
    ASSERT_TRUE(WaitState(mark, 1, eLineStateCallOnHold)) << Logs();

    // Line 1 is held; it is taken back, and held and taken back again in the other form.
    const TCommandStep held[] = {
        {EForm::kBoth, "hold 1", 1, "vantro: command refused: line 1 is on hold already"},
        {EForm::kBoth, "answer 1", 1, "vantro: command refused: line 1 is not ringing"},
    };
    for (const TCommandStep& s : held) ASSERT_NO_FATAL_FAILURE(Run(s));
    const TCommandStep again[] = {
        {EForm::kSplit, "resume 1", 0, "resuming line 1"},
        {EForm::kQuoted, "hold 1", 0, "holding line 1"},
        {EForm::kQuoted, "resume 1", 0, "resuming line 1"},
    };
    for (const TCommandStep& s : again) {
        mark = Mark();
        ASSERT_NO_FATAL_FAILURE(Run(s));
        ASSERT_TRUE(WaitState(mark, 1, s.words[0] == 'h' ? eLineStateCallOnHold : eLineStateConnected)) << Logs();
    }

    // carol calls twice: line 6 rings, is answered (which holds line 1) and hung up, once in
    // each form.
    ASSERT_TRUE(m_carol.WaitRegistered(20s)) << m_carol.Log() << m_kamailio.Log();
    const size_t beforeAnswers = Mark();
    for (EForm form : {EForm::kSplit, EForm::kQuoted}) {
        SCOPED_TRACE(form == EForm::kSplit ? "split" : "quoted");
        mark = Mark();
        ASSERT_TRUE(m_carol.Dial(m_kamailio.Aor("alice")));
        ASSERT_TRUE(WaitState(mark, 6, eLineStateIncomingForwarding)) << Logs();
        const TCommandStep ringing[] = {
            {EForm::kBoth, "hold 6", 1, "vantro: command refused: line 6 is ringing, not in a call"},
            {EForm::kBoth, "resume 6", 1, "vantro: command refused: line 6 is not on hold"},
        };
        for (const TCommandStep& s : ringing) ASSERT_NO_FATAL_FAILURE(Run(s));
        mark = Mark();
        ASSERT_NO_FATAL_FAILURE(Run({form, "answer 6", 0, "answering line 6"}));
        ASSERT_TRUE(m_carol.WaitEvent("CALL_ESTABLISHED", 20s)) << m_carol.EventTrace() << Logs();
        ASSERT_TRUE(WaitState(mark, 6, eLineStateConnected)) << Logs();
        const TCommandStep answered[] = {
            {EForm::kBoth, "answer 6", 1, "vantro: command refused: line 6 is not ringing"},
            {EForm::kBoth, "resume 6", 1, "vantro: command refused: line 6 is not on hold"},
        };
        for (const TCommandStep& s : answered) ASSERT_NO_FATAL_FAILURE(Run(s));
        mark = Mark();
        ASSERT_NO_FATAL_FAILURE(Run({form, "hangup 6", 0, "hanging up line 6"}));
        ASSERT_TRUE(m_carol.WaitEvent("CALL_CLOSED", 20s)) << m_carol.EventTrace() << Logs();
        ASSERT_TRUE(WaitHungUp(mark, 6)) << Logs();
    }

    // Answering line 6 held line 1: it is hung up while held, and then has no call.
    ASSERT_TRUE(WaitState(beforeAnswers, 1, eLineStateCallOnHold)) << Logs();
    const TCommandStep ended[] = {
        {EForm::kBoth, "hangup 6", 1, "vantro: command refused: line 6 has no call"},
        {EForm::kBoth, "answer 6", 1, "vantro: command refused: line 6 is not ringing"},
    };
    for (const TCommandStep& s : ended) ASSERT_NO_FATAL_FAILURE(Run(s));
    mark = Mark();
    ASSERT_NO_FATAL_FAILURE(Run({EForm::kSplit, "hangup 1", 0, "hanging up line 1"}));
    ASSERT_TRUE(m_bob.WaitEvent("CALL_CLOSED", 20s)) << m_bob.EventTrace() << Logs();
    ASSERT_TRUE(WaitHungUp(mark, 1)) << Logs();
    const TCommandStep over[] = {
        {EForm::kBoth, "hangup 1", 1, "vantro: command refused: line 1 has no call"},
        {EForm::kBoth, "hold 1", 1, "vantro: command refused: line 1 has no call"},
        {EForm::kBoth, "resume 1", 1, "vantro: command refused: line 1 has no call"},
    };
    for (const TCommandStep& s : over) ASSERT_NO_FATAL_FAILURE(Run(s));

    // No start dialled a word of its command: only the call to bob went out, and no line but
    // 1 and 6 was ever taken.
    const std::string log = m_phone.Log();
    for (const char* line : {"line: NotifyLineState 2 ", "line: NotifyLineState 3 ", "line: NotifyLineState 5 "})
        EXPECT_EQ(log.find(line), std::string::npos) << line << Logs();
    for (const char* dialled : {"sip:1@", "sip:2@", "sip:6@"})
        EXPECT_EQ(log.find(dialled), std::string::npos) << dialled << Logs();
    EXPECT_EQ(m_phone.Stop(), 0) << Logs();
}

}  // namespace
