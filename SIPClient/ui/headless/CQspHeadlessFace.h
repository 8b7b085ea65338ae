#pragma once
// What a person without a window reads of the phone: each line's state with the peer and the
// call time ("line 1: Connected - bob <sip:bob@example.com> - 0:01:05"), and each account's
// registration with the registrar's reason when it fails. Every text is told once, when it
// changes. Runs on the UI thread.
#include <cstdint>
#include <map>
#include <string>

class CQspHeadlessFace {
public:
    // `visibleLines`: lines past this count are hidden ones, which only a command reaches.
    void LineState(uint32_t line, uint32_t state, uint32_t visibleLines, uint64_t now);
    void LineMessage(uint32_t line, const char* text, uint32_t visibleLines, uint64_t now);
    void LineHungUp(uint32_t line, uint32_t visibleLines, uint64_t now);
    void LineCallerID(uint32_t line, const char* name, const char* number);
    void CallRequested(uint32_t line, const char* target);

    void Register(uint32_t state);
    void RegisterForProxyID(uint32_t proxyId, uint32_t state);
    // A diagnostics text: a received answer to a REGISTER gives the reason a registration fails.
    void Diagnostics(const char* text);
    // The registrar's answer that made the first failed account fail ("401 Unauthorized");
    // empty when no account is failed or its answer is not known.
    std::string FailureAnswer() const;

private:
    struct TLineView {
        uint32_t state = 0;
        std::string peer;
        uint64_t connectMs = 0;  // when the call first connected; 0 before
        uint64_t endMs = 0;
        std::string told;  // the last text told, not told twice running
    };
    void TellLine(uint32_t line, const std::string& what, uint32_t visibleLines, uint64_t now);

    std::map<uint32_t, TLineView> m_lines;
    std::map<uint32_t, uint32_t> m_registrationStates;  // proxy id -> last state told
    std::string m_strLastRegisterAnswer;                // "401 Unauthorized"
    std::map<uint32_t, std::string> m_failureAnswers;   // proxy id -> answer, while failed
    uint32_t m_nOverallRegistrationTold = 0;            // a TRegistrationState
    bool m_bDiagnosticsReceived = false;                // the next text is a received message
};
