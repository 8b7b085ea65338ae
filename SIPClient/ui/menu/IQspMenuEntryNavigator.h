#pragma once
// The one thing the settings request needs of the root menu: going to a named entry ("proxy",
// the account settings). The menu's wiring provides it; until it is handed over, the request
// only shows the menu.
class IQspMenuEntryNavigator {
public:
    virtual void GoToMenuEntry(const char* name) = 0;

protected:
    ~IQspMenuEntryNavigator() = default;
};
