#pragma once
// A message-summary body (RFC 3842) as NOTIFY requests carry it: whether messages wait, the
// account, one record per message class and extension headers. The constructor parses and
// throws CQspParseBuffer::Error on a malformed body, so a caller either has a whole summary
// or none. Bodies, lines, numbers and header counts are bounded: a hostile body is refused,
// never truncated into a different one.
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "SIPClient/sip/summary/CQspParseBuffer.h"

namespace vantro::sip {

class CQspMessageSummary {
public:
    enum TMessageClass { Voice, Fax, Pager, Multimedia, Text, None, ClassCount };

    struct TClassRecord {
        uint32_t newCount = 0;
        uint32_t oldCount = 0;
        bool urgentPresent = false;
        uint32_t urgentNew = 0;
        uint32_t urgentOld = 0;
    };

    // What the user interface is told, in this order.
    struct TTotals {
        uint32_t newCount = 0;
        uint32_t oldCount = 0;
        uint32_t urgent = 0;
        uint32_t urgentNew = 0;
        uint32_t urgentOld = 0;
    };

    static constexpr size_t kMaxBodyBytes = 16 * 1024;
    static constexpr size_t kMaxLineBytes = 1024;
    static constexpr size_t kMaxExtensionHeaders = 32;

    explicit CQspMessageSummary(const std::string& body);
    virtual ~CQspMessageSummary() = default;

    virtual std::ostream& Encode(std::ostream& out) const;

    bool HasMessages() const { return m_hasMessages; }
    const std::string& Account() const { return m_account; }
    const TClassRecord* Class(TMessageClass c) const { return m_classes[c].get(); }
    const std::map<std::string, std::string>& ExtensionHeaders() const { return m_extensions; }
    void GetTotals(TTotals& out) const;

    static const char* ClassName(TMessageClass c);

protected:
    virtual void Parse(CQspParseBuffer& pb);

private:
    bool m_hasMessages = false;
    std::string m_account;
    std::unique_ptr<TClassRecord> m_classes[ClassCount];
    std::string m_body;
    std::map<std::string, std::string> m_extensions;
};

}  // namespace vantro::sip
