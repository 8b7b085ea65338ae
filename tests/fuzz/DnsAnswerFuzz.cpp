// fuzz-sources: Lb/LbUtils Lb/LbNet platform
// fuzz-max-len: 1024
// libFuzzer target for the SRV answer parser and the name reader: the input is a datagram
// as the DNS query socket receives it. The harness takes it as the answer to the question
// it carries, from the server it was sent to, so the fuzzer reaches the record sections.
// Any crash, leak or undefined behaviour on hostile bytes is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Lb/LbNet/CLbDns.h"
#include "platform/Socket.h"

namespace {

// Targets without address records go to the name service; here every name has one
// documentation address and nothing leaves the process.
bool FixedNameService(const char* host, std::vector<uint32_t>* out) {
    if (host == nullptr || host[0] == 0) return false;
    out->push_back(vplat::InetAddr("192.0.2.1"));
    return true;
}

const uint32_t kReceiveSize = 1024;  // the query socket's receive buffer

void CheckNameAt(const uint8_t* datagram, uint32_t length, uint32_t offset) {
    uint32_t position = offset;
    CLbString name;
    if (!LbDns::ReadName(datagram, length, &position, &name)) {
        if (position != offset || !name.IsEmpty())
            abort();  // a refused name must leave the cursor and the result alone
        return;
    }
    if (position <= offset || position > length || name.GetLength() > 255) abort();
}

// A query built from text must read back as that text (without a final dot).
void CheckQueryRoundTrip(const uint8_t* data, uint32_t size) {
    uint32_t n = 0;
    while (n < size && n < 300 && data[n] != 0) ++n;
    CLbString text;
    text.Append(reinterpret_cast<const char*>(data), static_cast<int>(n));
    uint8_t query[255 + 18];
    uint32_t length = 0;
    if (!LbDns::BuildSRVQuery(0x1234, text, query, sizeof(query), &length)) return;
    const uint32_t n8 = static_cast<uint32_t>(text.GetLength());
    if (length != n8 + 18 && length != n8 + 17) abort();
    uint32_t position = 12;
    CLbString name;
    if (!LbDns::ReadName(query, length, &position, &name) || position + 4 != length) abort();
    CLbString expected(text);
    expected.TrimRight(".");
    if (name.Compare(expected, false) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool hooked = (vplat::SetNameResolver(FixedNameService), true);
    (void)hooked;
    if (size > kReceiveSize) return 0;
    const uint32_t length = static_cast<uint32_t>(size);
    // The receive buffer is zero-filled before each datagram; keep the bytes in a block of
    // their own size so that any read past them is caught.
    std::vector<uint8_t> datagram(data, data + size);
    const uint8_t* bytes = datagram.data();

    for (uint32_t offset = 0; offset < length && offset < 64; ++offset) CheckNameAt(bytes, length, offset);
    CheckQueryRoundTrip(bytes, length);

    const CLbIpAddress server(0x7F000001u, 53);
    LbDns::TPendingQueries pending(101, 11);
    if (length >= 2) pending.SetAt(static_cast<uint32_t>(bytes[0] << 8 | bytes[1]), server);
    CLbString question("_sip._udp.example.test");
    uint32_t position = 12;
    CLbString carried;
    if (length > 12 && LbDns::ReadName(bytes, length, &position, &carried) && !carried.IsEmpty()) question = carried;

    CLbIpAddressList results;
    uint64_t lifetime = 0;
    const LbDns::ParseResult result =
        LbDns::ParseSRVAnswer(question, bytes, length, pending, server, &results, &lifetime);
    if (result != LbDns::ParseResult::Done && !results.IsEmpty()) abort();  // only a complete parse hands out addresses
    if (result == LbDns::ParseResult::Done && lifetime > 1440000) abort();

    // The same datagram from another sender is never ours.
    CLbIpAddressList other;
    if (LbDns::ParseSRVAnswer(question, bytes, length, pending, CLbIpAddress(0x7F000002u, 53), &other, &lifetime) !=
            LbDns::ParseResult::Ignore ||
        !other.IsEmpty())
        abort();
    return 0;
}
