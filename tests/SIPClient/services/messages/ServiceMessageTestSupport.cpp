/*
 * Converts between bytes and hex text, marshals a message into a vector sized by its own GetSize,
 * and walks a CQspMarshalMessage's linked field list to set one named field from text or to print
 * them all. SetFieldFromText finds the field by name, then tries the kinds in a fixed order by
 * dynamic_cast: GUID, text, block, then 8, 16 and 32 bit integers. DescribeFields prints text and
 * non-null block fields in the quoted and hex: forms the setter reads.
 */
#include "ServiceMessageTestSupport.h"

#include <cstdio>
#include <cstdlib>

#include "Lb/LbUtils/CLbNumeric.h"

// Spaces and tabs are dropped first, then digits are read in pairs; an odd last digit is ignored,
// so "0A 1" gives the single byte 0x0A.
std::vector<uint8_t> FromHex(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != '\t') digits += c;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(uint8_t(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

// Allocates what GetSize reports, lets Marshal advance the cursor over what it writes, then trims
// to the bytes actually written.
std::vector<uint8_t> MarshalBody(ILbMarshal* message) {
    std::vector<uint8_t> body(message->GetSize());
    uint8_t* cursor = body.data();
    message->Marshal(&cursor);
    body.resize(size_t(cursor - body.data()));
    return body;
}

namespace {

bool ParseNumber(const std::string& value, uint64_t* out) {
    if (value.find('.') != std::string::npos) {
        unsigned a, b, c, d;
        if (std::sscanf(value.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return false;
        *out = (uint64_t(a) << 24) | (b << 16) | (c << 8) | d;
        return true;
    }
    char* end = nullptr;
    *out = std::strtoull(value.c_str(), &end, 0);
    return end != value.c_str() && *end == 0;
}

template <class T>
bool SetInteger(CQspMarshalField* field, const std::string& value) {
    auto* f = dynamic_cast<CQspMarshalFieldInteger<T>*>(field);
    uint64_t n = 0;
    // Fails when the field is another width, the text is no number, or the number exceeds the
    // width's maximum: for uint8_t, T(~T(0)) is 255, so "300" is refused.
    if (f == nullptr || !ParseNumber(value, &n) || n > T(~T(0))) return false;
    f->Value() = T(n);
    return true;
}

// Linear search in wire order; with duplicate names the first field wins.
CQspMarshalField* FindField(CQspMarshalMessage* message, const std::string& name) {
    for (CQspMarshalField* f = message->GetFirstField(); f != nullptr; f = f->GetNext()) {
        if (name == f->GetName()) return f;
    }
    return nullptr;
}

}  // namespace

bool SetFieldFromText(CQspMarshalMessage* message, const std::string& name, const std::string& value) {
    CQspMarshalField* field = FindField(message, name);
    if (field == nullptr) return false;
    if (auto* g = dynamic_cast<CQspMarshalFieldGUID*>(field)) return CLbNumeric(value.c_str()).ParseGUID(&g->Value());
    if (auto* t = dynamic_cast<CQspMarshalFieldText*>(field)) {
        // The surrounding double quotes are stripped and the rest is taken as it is, so "" sets an
        // empty text.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
        t->Value() = value.substr(1, value.size() - 2).c_str();
        return true;
    }
    if (auto* b = dynamic_cast<CQspMarshalFieldBlock*>(field)) {
        // "null" frees the data and zeroes the length; otherwise only text starting with hex: is
        // accepted.
        if (value == "null") {
            b->Value().Release();
            b->Value().m_dwLength = 0;
            return true;
        }
        if (value.rfind("hex:", 0) != 0) return false;
        std::vector<uint8_t> bytes = FromHex(value.substr(4));
        return b->Value().Assign(bytes.data(), uint32_t(bytes.size()));
    }
    // Only the width whose cast succeeds can return true; a field of any other kind ends here as
    // false.
    return SetInteger<uint8_t>(field, value) || SetInteger<uint16_t>(field, value) ||
           SetInteger<uint32_t>(field, value);
}

// Each entry is name=value plus a space, the last included; a null block prints null/ and its
// length, an unlisted kind prints nothing after the equals sign.
std::string DescribeFields(CQspMarshalMessage* message) {
    std::string text;
    for (CQspMarshalField* f = message->GetFirstField(); f != nullptr; f = f->GetNext()) {
        text += std::string(f->GetName()) + "=";
        if (auto* g = dynamic_cast<CQspMarshalFieldGUID*>(f)) {
            const GUID& v = g->Value();
            text += ToHex(
                std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 16));
        } else if (auto* t = dynamic_cast<CQspMarshalFieldText*>(f)) {
            text += "\"" + std::string(t->Value().GetUTF8()) + "\"";
        } else if (auto* b = dynamic_cast<CQspMarshalFieldBlock*>(f)) {
            const TQspMarshalBlock& v = b->Value();
            text += v.m_pData ? "hex:" + ToHex(std::vector<uint8_t>(v.m_pData, v.m_pData + v.m_dwLength))
                              : "null/" + std::to_string(v.m_dwLength);
        } else if (auto* u8 = dynamic_cast<CQspMarshalFieldU8*>(f)) {
            text += std::to_string(u8->Value());
        } else if (auto* u16 = dynamic_cast<CQspMarshalFieldU16*>(f)) {
            text += std::to_string(u16->Value());
        } else if (auto* u32 = dynamic_cast<CQspMarshalFieldU32*>(f)) {
            text += std::to_string(u32->Value());
        }
        text += " ";
    }
    return text;
}

std::vector<std::string> FieldNames(CQspMarshalMessage* message) {
    std::vector<std::string> names;
    for (CQspMarshalField* f = message->GetFirstField(); f != nullptr; f = f->GetNext()) names.push_back(f->GetName());
    return names;
}
