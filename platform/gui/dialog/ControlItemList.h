#pragma once
// The items of a list box or a drop-down combo box: texts with item data, which one is current,
// and the answers their add, insert, delete, text and item-data messages give.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vplat::dialog_detail {

struct ControlItem {
    std::string text;
    uintptr_t data = 0;
};

class ControlItemList {
public:
    explicit ControlItemList(size_t limit) : m_limit(limit) {}

    int32_t Count() const { return static_cast<int32_t>(items.size()); }
    bool Has(intptr_t index) const { return index >= 0 && index < static_cast<intptr_t>(items.size()); }
    // Puts `text` (null: empty) at `index`, at the end when negative; the current item stays
    // the same item. The index it took, or -1 when the list is full or `index` is past the end.
    intptr_t Insert(intptr_t index, const char* text);
    // Removes the item at `index` (which exists). A current item after it moves up with it; when
    // the removed item was the current one, the caller decides what becomes current.
    void Erase(intptr_t index);
    // The length of the item's text, copied with its NUL into `buffer` when given (which must
    // hold length + 1 bytes); -1 when there is no such item.
    intptr_t Text(intptr_t index, char* buffer) const;
    // The item data, or writes it (answering 1); -1 when there is no such item.
    intptr_t Data(intptr_t index) const;
    intptr_t SetData(intptr_t index, uintptr_t data);

    std::vector<ControlItem> items;
    int32_t cur = -1;

private:
    size_t m_limit;
};

}  // namespace vplat::dialog_detail
