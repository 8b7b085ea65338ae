/*
 * Table-driven test of QspMenuFilterValue. Each FilterCase names a value kind, the typed input,
 * whether the filter should accept it and the text it should leave behind, and the one
 * parameterised test runs the filter on a copy and checks both.
 */
#include "SIPClient/ui/menu/QspMenuValueFilter.h"

#include <gtest/gtest.h>

namespace {

struct FilterCase {
    const char* kind;
    const char* input;
    bool accepted;
    // Only checked when accepted; after a refusal the text is not compared at all.
    const char* stored;  // the text after the filter (when accepted)
};

class MenuValueFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(MenuValueFilter, AcceptsCleansOrRefuses) {
    const FilterCase& c = GetParam();
    CLbString text(c.input);
    // The filter may rewrite text in place, so the return value and the rewritten text are checked
    // separately.
    EXPECT_EQ(QspMenuFilterValue(text, CLbString(c.kind)), c.accepted) << c.kind << " " << c.input;
    if (c.accepted) {
        EXPECT_STREQ(text, c.stored) << c.kind << " " << c.input;
    }
}

// From the table: host trims surrounding blanks and refuses a port, proxy_server drops spaces
// around the colon, forwardto and voicemailserver gain a "sip:" prefix, phonebook_name refuses
// empty, and an unknown kind keeps the text as typed.
INSTANTIATE_TEST_SUITE_P(
    Table, MenuValueFilter,
    testing::Values(
        FilterCase{"phonebook_name", "", false, ""}, FilterCase{"phonebook_name", " Bob ", true, " Bob "},
        FilterCase{"PhoneBook_Name", "", false, ""},  // kinds ignore case
        FilterCase{"host", "", true, ""}, FilterCase{"host", " dns.example.org ", true, "dns.example.org"},
        FilterCase{"host", "dns.example.org:53", false, ""},  // no port here
        FilterCase{"host", "!bad", false, ""}, FilterCase{"host", "   ", true, ""},
        FilterCase{"hostport", "relay.example.org:4000", true, "relay.example.org:4000"},
        FilterCase{"proxy_server", "sip.example.org : 5070", true, "sip.example.org:5070"},
        FilterCase{"proxy_outbound_sip_proxy", "out.example.org:x", false, ""},
        FilterCase{"proxy_server", "", true, ""},
        FilterCase{"proxy_forwardto", "bob@example.org", true, "sip:bob@example.org"},
        FilterCase{"proxy_forwardto", "\t sip:bob@example.org\n", true, "sip:bob@example.org"},
        FilterCase{"proxy_voicemailserver", "sip:", false, ""}, FilterCase{"proxy_voicemailserver", "", true, ""},
        FilterCase{"proxy_voicemailserver", "voicemail@192.0.2.7:5062", true, "sip:voicemail@192.0.2.7:5062"},
        FilterCase{"proxy_display_name", "", true, ""}, FilterCase{"anything", "  as typed ", true, "  as typed "}));

}  // namespace
