/*
 * Keeps the texts and item data of a list or combo box in a vector, and keeps cur on the same item
 * across inserts and removals; Insert refuses new items once the list holds the limit given to the
 * constructor.
 */
#include "platform/gui/dialog/ControlItemList.h"

#include <cstring>

namespace vplat::dialog_detail {

intptr_t ControlItemList::Insert(intptr_t index, const char* text) {
    if (items.size() >= m_limit) return -1;
    if (index < 0) index = Count();
    if (index > Count()) return -1;
    items.insert(items.begin() + index, ControlItem{text ? text : "", 0});
    // Moves the current index past the new item: with cur 2, an insert at 1 gives cur 3. A cur of
    // -1 stays -1.
    if (cur >= index) ++cur;
    return index;
}

void ControlItemList::Erase(intptr_t index) {
    items.erase(items.begin() + index);
    if (cur > index) --cur;
}

intptr_t ControlItemList::Text(intptr_t index, char* buffer) const {
    if (!Has(index)) return -1;
    const std::string& text = items[static_cast<size_t>(index)].text;
    if (buffer) std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<intptr_t>(text.size());
}

intptr_t ControlItemList::Data(intptr_t index) const {
    return Has(index) ? static_cast<intptr_t>(items[static_cast<size_t>(index)].data) : -1;
}

intptr_t ControlItemList::SetData(intptr_t index, uintptr_t data) {
    if (!Has(index)) return -1;
    items[static_cast<size_t>(index)].data = data;
    return 1;
}

}  // namespace vplat::dialog_detail
