#pragma once
// Helpers of the service message tests: hex texts, and reading and writing a message's
// value members by their names through its field list.
#include <cstdint>
#include <string>
#include <vector>

#include "SIPClient/services/messages/CQspMarshalMessage.h"

std::vector<uint8_t> FromHex(const std::string& text);  // blanks ignored
std::string ToHex(const std::vector<uint8_t>& bytes);   // upper case, no blanks

// The message's fields as they go on the wire.
std::vector<uint8_t> MarshalBody(ILbMarshal* message);

// Sets the value member `name` from its text form (see tests/data/servicemessages);
// false when the message has no such field or the text does not fit its kind.
bool SetFieldFromText(CQspMarshalMessage* message, const std::string& name, const std::string& value);
// "name=value" for every field in wire order, blocks as hex (null for a null pointer).
std::string DescribeFields(CQspMarshalMessage* message);
// The value members' names in wire order.
std::vector<std::string> FieldNames(CQspMarshalMessage* message);
