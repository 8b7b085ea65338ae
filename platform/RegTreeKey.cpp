/*
 * Keeps a registry-like tree in memory and writes it to, and reads it from, a line-based text
 * form. A RegTreeKey finds subkeys by a linear case-insensitive scan, and finds values through an
 * index from the ASCII-folded name to a position in its value vector. Erasing only marks a value,
 * and Values compacts the vector and rebuilds the index before returning it. RegTreeSerialize
 * writes a header, one K line per key path, one V line per value, then an END line with a checksum
 * and the byte length of everything above it. RegTreeParse checks that trailer before touching the
 * tree, then rebuilds the keys from their paths.
 */
#include "platform/RegTreeKey.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vplat {
namespace {

constexpr const char* kHeader = "VANTRO-REGISTRY 1\n";

// This is an MSB-first CRC with polynomial 0x04C11DB7 and initial value 0. The length is then fed
// low byte first, using only as many bytes as it needs (none for empty input), and the result is
// complemented. The table is filled once, even when first calls run concurrently.
uint32_t PosixCksum(const std::string& data) {
    static uint32_t table[256];
    static std::once_flag once;
    std::call_once(once, [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
            table[i] = c;
        }
    });
    uint32_t crc = 0;
    auto feed = [&](uint8_t b) { crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF]; };
    for (unsigned char b : data) feed(b);
    for (uint64_t n = data.size(); n != 0; n >>= 8) feed(static_cast<uint8_t>(n & 0xFF));
    return ~crc;
}

// Only ASCII A-Z are folded; other bytes, including UTF-8 sequences, compare exactly.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(const std::string& name) {
    std::string out(name);
    for (char& c : out) c = FoldAscii(c);
    return out;
}

}  // namespace

bool RegSameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

// Counts UTF-16 units: continuation bytes are skipped, lead bytes from 0xF0 up count two (a
// surrogate pair), and the rest count one. E.g. the two bytes C3 A9 count 1.
uint32_t RegUtf16Length(const std::string& utf8) {
    uint32_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;
        n += (c >= 0xF0) ? 2 : 1;
    }
    return n;
}

RegTreeKey* RegTreeKey::FindSub(const std::string& n) const {
    for (const auto& k : subkeys)
        if (RegSameName(k->name, n)) return k.get();
    return nullptr;
}

RegTreeValue* RegTreeKey::FindValue(const std::string& n) {
    auto it = m_index.find(Folded(n));
    return it == m_index.end() ? nullptr : &m_values[it->second];
}

// A name that is already indexed is repointed to the new entry, and the older entry stays in the
// vector.
RegTreeValue* RegTreeKey::AddValue(RegTreeValue v) {
    m_index[Folded(v.name)] = m_values.size();
    m_values.push_back(std::move(v));
    return &m_values.back();
}

// The value stays in the vector with its data released until Values compacts, so positions held in
// m_index stay valid meanwhile.
bool RegTreeKey::EraseValue(const std::string& n) {
    auto it = m_index.find(Folded(n));
    if (it == m_index.end()) return false;
    RegTreeValue& v = m_values[it->second];
    v.erased = true;
    v.data = {};
    m_index.erase(it);
    ++m_erased;
    return true;
}

// Compaction moves the surviving values, so pointers from FindValue or AddValue are stale after a
// call that had erased values to drop.
const std::vector<RegTreeValue>& RegTreeKey::Values() {
    if (m_erased != 0) {
        std::vector<RegTreeValue> kept;
        kept.reserve(m_values.size() - m_erased);
        for (auto& v : m_values)
            if (!v.erased) kept.push_back(std::move(v));
        m_values = std::move(kept);
        m_index.clear();
        for (size_t i = 0; i < m_values.size(); ++i) m_index[Folded(m_values[i].name)] = i;
        m_erased = 0;
    }
    return m_values;
}

void RegTreeKey::ClearValues() {
    m_values.clear();
    m_index.clear();
    m_erased = 0;
}

// Empty parts are allowed only first or last, so a leading or trailing backslash is ignored. E.g.
// "\a\b\" gives a and b, and an empty path gives no parts.
bool RegSplitPath(const std::string& path, std::vector<std::string>* parts) {
    parts->clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty()) parts->push_back(part);
        else if (end != path.size() && start != 0) return false;  // "a\\\\b"
        start = end + 1;
    }
    return true;
}

namespace {

// Blanks, control bytes, DEL and '%' become %XX, so an escaped field never holds a space and
// SplitBlanks can cut lines on blanks; e.g. "a b" becomes "a%20b".
std::string Escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == '%' || c == 0x7F) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescape(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        // A '%' needs two more characters, so "%4" at the end fails.
        if (i + 2 >= text.size()) return false;
        int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

void SerializeKey(RegTreeKey& key, const std::string& path, std::string* out) {
    static const char* hex = "0123456789abcdef";
    // The root (empty path) gets no K line here; RegTreeSerialize writes one for it.
    if (!path.empty()) *out += "K " + Escape(path) + "\n";
    for (const auto& v : key.Values()) {
        *out += "V =" + Escape(v.name) + " " + std::to_string(v.type) + " x";
        for (uint8_t b : v.data) {
            out->push_back(hex[b >> 4]);
            out->push_back(hex[b & 15]);
        }
        out->push_back('\n');
    }
    // Child paths join names with a backslash, and each parent is written before its children.
    for (const auto& k : key.subkeys) SerializeKey(*k, path.empty() ? k->name : path + "\\" + k->name, out);
}

}  // namespace

std::string RegTreeSerialize(RegTreeKey& root) {
    std::string body = kHeader;
    body += "K \n";  // the root itself, so its values have a key line above them
    SerializeKey(root, "", &body);
    // The checksum and length cover the header and all record lines, but not the END line.
    uint32_t crc = PosixCksum(body);
    return body + "END " + std::to_string(crc) + " " + std::to_string(body.size()) + "\n";
}

namespace {

std::vector<std::string> SplitBlanks(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        size_t j = line.find(' ', i);
        if (j == std::string::npos) j = line.size();
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

bool RegTreeParse(const std::string& text, RegTreeKey* root) {
    // The text must start with the header and end in a newline, and its last line is the END line.
    if (text.size() < std::strlen(kHeader) || text.compare(0, std::strlen(kHeader), kHeader) != 0) return false;
    if (text.back() != '\n') return false;
    // Searching from size-2 skips the final newline and finds the one ending the last body line.
    // The body therefore keeps that newline, and the END fields exclude it.
    size_t endLine = text.rfind('\n', text.size() - 2);
    if (endLine == std::string::npos) return false;
    std::string body = text.substr(0, endLine + 1);
    auto endFields = SplitBlanks(text.substr(endLine + 1, text.size() - endLine - 2));
    if (endFields.size() != 3 || endFields[0] != "END") return false;
    char* stop = nullptr;
    unsigned long long crc = std::strtoull(endFields[1].c_str(), &stop, 10);
    if (*stop != 0) return false;
    unsigned long long len = std::strtoull(endFields[2].c_str(), &stop, 10);
    // Until here nothing has changed: a text that fails these checks leaves root as it was, while
    // a later failure leaves it partly rebuilt.
    if (*stop != 0 || len != body.size() || crc != PosixCksum(body)) return false;

    root->subkeys.clear();
    root->ClearValues();
    RegTreeKey* current = nullptr;
    size_t pos = std::strlen(kHeader);
    while (pos < body.size()) {
        size_t nl = body.find('\n', pos);
        std::string line = body.substr(pos, nl - pos);
        pos = nl + 1;
        // A K line selects the key at its path from the root and creates any missing keys along
        // it. "K " with nothing after it means the root.
        if (line.rfind("K ", 0) == 0 || line == "K") {
            std::string path;
            if (!Unescape(line.size() > 2 ? line.substr(2) : std::string(), &path)) return false;
            std::vector<std::string> parts;
            if (!RegSplitPath(path, &parts)) return false;
            current = root;
            for (const auto& part : parts) {
                RegTreeKey* sub = current->FindSub(part);
                if (sub == nullptr) {
                    current->subkeys.push_back(std::make_unique<RegTreeKey>());
                    sub = current->subkeys.back().get();
                    sub->name = part;
                }
                current = sub;
            }
        } else if (line.rfind("V ", 0) == 0) {
            auto fields = SplitBlanks(line);
            // A V line before any K line has no key to go into, so it fails.
            if (current == nullptr || fields.size() != 4 || fields[1].empty() || fields[1][0] != '=' ||
                fields[3].empty() || fields[3][0] != 'x' || (fields[3].size() - 1) % 2 != 0)
                return false;
            RegTreeValue v;
            if (!Unescape(fields[1].substr(1), &v.name)) return false;
            unsigned long type = std::strtoul(fields[2].c_str(), &stop, 10);
            if (*stop != 0 || fields[2].empty()) return false;
            v.type = static_cast<uint32_t>(type);
            for (size_t i = 1; i + 1 < fields[3].size(); i += 2) {
                int hi = HexDigit(fields[3][i]), lo = HexDigit(fields[3][i + 1]);
                if (hi < 0 || lo < 0) return false;
                v.data.push_back(static_cast<uint8_t>(hi * 16 + lo));
            }
            // A second value with the same name (case folded) under one key fails the parse.
            if (current->FindValue(v.name) != nullptr) return false;
            current->AddValue(std::move(v));
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace vplat
