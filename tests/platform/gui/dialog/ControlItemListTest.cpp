#include "platform/gui/dialog/ControlItemList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vplat::dialog_detail::ControlItemList;

namespace {

std::string Texts(const ControlItemList& list) {
    std::string out;
    for (const auto& item : list.items) out += item.text.empty() ? "_" : item.text;
    return out;
}

}  // namespace

// Inserting and removing keep the current item on the same text; the list refuses a full list
// and positions past its end.
TEST(ControlItemList, InsertAndEraseKeepTheCurrentItem) {
    ControlItemList list(4);
    EXPECT_EQ(list.Insert(-1, "b"), 0);
    EXPECT_EQ(list.Insert(-1, "d"), 1);
    list.cur = 1;                       // "d"
    EXPECT_EQ(list.Insert(0, "a"), 0);  // before the current one
    EXPECT_EQ(list.cur, 2);
    EXPECT_EQ(list.Insert(4, "x"), -1);     // past the end
    EXPECT_EQ(list.Insert(2, nullptr), 2);  // at the current one: it moves down
    EXPECT_EQ(list.cur, 3);
    EXPECT_EQ(Texts(list), "ab_d");
    EXPECT_EQ(list.Insert(-1, "e"), -1);  // full
    list.Erase(0);                        // before the current one
    EXPECT_EQ(list.cur, 2);
    EXPECT_EQ(list.items[static_cast<size_t>(list.cur)].text, "d");
    list.Erase(2);  // the current one: left to the caller
    EXPECT_EQ(list.cur, 2);
    list.Erase(0);  // after: the index past the end moves up too
    EXPECT_EQ(list.cur, 1);
    EXPECT_EQ(Texts(list), "_");
}

TEST(ControlItemList, TextAndDataAnswerOnlyForItemsThatExist) {
    ControlItemList list(8);
    list.Insert(-1, "alpha");
    char buffer[8] = "zzzzzzz";
    EXPECT_EQ(list.Text(0, nullptr), 5);
    EXPECT_EQ(list.Text(0, buffer), 5);
    EXPECT_STREQ(buffer, "alpha");
    EXPECT_EQ(list.SetData(0, 77), 1);
    EXPECT_EQ(list.Data(0), 77);
    for (intptr_t bad : {intptr_t{-1}, intptr_t{1}, intptr_t{1} << 40}) {
        EXPECT_EQ(list.Text(bad, buffer), -1) << bad;
        EXPECT_EQ(list.Data(bad), -1) << bad;
        EXPECT_EQ(list.SetData(bad, 5), -1) << bad;
    }
    EXPECT_STREQ(buffer, "alpha");
}
