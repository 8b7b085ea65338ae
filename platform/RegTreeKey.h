#pragma once
// The registry store's key tree as it is held in memory, and its text form (the store file).
// Names compare without regard to ASCII case. Used by Registry.cpp only.
//
// The store file:
//   VANTRO-REGISTRY 1
//   K <key path>                      one line per key, parents before children
//   V =<value name> <type> x<hex data> values of the key above
//   END <crc> <length>                POSIX cksum CRC and byte count of everything before it
// Names are %-escaped (bytes up to space, '%' and DEL), so every line splits on blanks.
// The checksum is the one `cksum` prints, so a shell script can write a store too.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Registry.h"

namespace vplat {

struct RegTreeValue {
    std::string name;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
    bool erased = false;  // a slot left by a deletion until the key is compacted
};

// Values are found through an index by folded name, so a key with thousands of values (a
// saved phone book) costs no scan per read or write. A deletion leaves its slot until the
// next enumeration or count, so the order of making stays and no deletion moves the rest.
struct RegTreeKey {
    std::string name;
    std::vector<std::unique_ptr<RegTreeKey>> subkeys;  // in the order they were made

    RegTreeKey* FindSub(const std::string& n) const;
    RegTreeValue* FindValue(const std::string& n);
    RegTreeValue* AddValue(RegTreeValue v);
    bool EraseValue(const std::string& n);
    // The live values in the order they were made.
    const std::vector<RegTreeValue>& Values();
    void ClearValues();

private:
    std::vector<RegTreeValue> m_values;  // in the order they were made, erased slots among them
    std::unordered_map<std::string, size_t> m_index;
    size_t m_erased = 0;
};

// Equal without regard to ASCII case.
bool RegSameName(const std::string& a, const std::string& b);
// The length of a UTF-8 name in UTF-16 units, as the key information reports it.
uint32_t RegUtf16Length(const std::string& utf8);
// A path split on '\\'; false for an empty part in the middle ("a\\\\b").
bool RegSplitPath(const std::string& path, std::vector<std::string>* parts);
// The store file's text of a tree, and the tree of a text; false when the text is not a
// whole, intact store.
std::string RegTreeSerialize(RegTreeKey& root);
bool RegTreeParse(const std::string& text, RegTreeKey* root);

}  // namespace vplat
