/*
 * Test scaffolding for menu tree tests. RecordingMenuSink implements the menu sink by appending
 * one string per callback to `calls`, and MenuFixture builds a CQspRootMenu2 wired to that sink
 * from definition text, on top of the settings store it inherits. Build sets the row layout,
 * loads, optionally marks the root loaded, then clears the recorded calls, so a test sees only
 * what its own actions cause. Tests read the results through Count, Reports and lastItem, and
 * steer FilterValue through rejectEmpty and filterPrefix.
 */
#pragma once
// A settings store of its own, a sink that records every call the tree makes, and a root built
// from a definition text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/ui/menu/CQspRootMenu2.h"

class RecordingMenuSink : public IQspMenu2Sink {
public:
    CLbString GetProxyLabel(uint32_t proxyIndex) override {
        Record("GetProxyLabel");
        // The labels are synthetic and built from the argument, so index 3 yields "proxy#3" and a
        // test can tell which index the tree asked for.
        return CLbString("proxy#") + static_cast<unsigned long>(proxyIndex);
    }
    CLbString GetPhoneTypeLabel(uint32_t type) override {
        Record("GetPhoneTypeLabel");
        return CLbString("type#") + static_cast<unsigned long>(type);
    }
    void NotifyMenuCommand(CQspMenu2* item, const CLbString& commandFilter) override {
        // The filter is appended after a colon, so Count("NotifyMenuCommand") counts every command
        // while a full-string comparison also checks the filter.
        Record("NotifyMenuCommand:" + std::string(commandFilter.GetUTF8()));
        lastItem = item;
    }
    bool FilterValue(CLbString& text, const CLbString& kind) override {
        Record("FilterValue:" + std::string(kind.GetUTF8()));
        // Checked before the prefix, so an empty text is refused even when a prefix is set; an
        // empty text is never given a prefix.
        if (rejectEmpty && text.IsEmpty()) {
            return false;
        }
        if (!filterPrefix.empty() && !text.IsEmpty()) {
            // With filterPrefix "x" and text "abc", the text becomes "xabc" and is written back
            // through the reference the tree passed.
            text = CLbString(filterPrefix.c_str()) + text;
        }
        return true;
    }
    void NotifySettingChanged() override { Record("NotifySettingChanged"); }
    void NotifySectionChanged(CQspMenu2* boundary) override {
        // Dereferences boundary, so callers must never pass null here.
        Record("NotifySectionChanged:" + std::string(boundary->GetLabel().GetUTF8()));
    }
    void RequestRepaint() override { Record("RequestRepaint"); }
    void NotifyCallEntrySelected(CQspMenu2* entry) override {
        Record("NotifyCallEntrySelected");
        lastItem = entry;
    }
    void NotifyAddToPhoneBook(CQspMenu2* entry) override {
        Record("NotifyAddToPhoneBook");
        lastItem = entry;
    }
    void NotifyValueChanged(CQspMenu2* item) override {
        Record("NotifyValueChanged:" + std::string(item->GetLabel().GetUTF8()));
        lastItem = item;
    }

    // Calls whose name starts with prefix.
    size_t Count(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& call : calls) {
            // compare(0, n, prefix) == 0 is a starts-with test: an empty prefix matches every
            // call, and a call shorter than the prefix never matches.
            n += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }
    // Calls other than repaint requests, in order.
    std::vector<std::string> Reports() const {
        std::vector<std::string> out;
        for (const std::string& call : calls) {
            // Only the exact string "RequestRepaint" is dropped; every other call keeps its order.
            if (call != "RequestRepaint") {
                out.push_back(call);
            }
        }
        return out;
    }

    std::vector<std::string> calls;
    // The item from the most recent NotifyMenuCommand, NotifyCallEntrySelected,
    // NotifyAddToPhoneBook or NotifyValueChanged; the sink does not own it.
    CQspMenu2* lastItem = nullptr;
    bool rejectEmpty = false;
    std::string filterPrefix;

private:
    void Record(const std::string& call) { calls.push_back(call); }
};

class MenuFixture : public SettingsFixture {
protected:
    // A root built from the definition text, loaded and clamped; null when the build failed.
    std::unique_ptr<CQspRootMenu2> Build(const char* definition, bool markLoaded = true) {
        // The root keeps the address of m_sink, so the returned root must not be used after the
        // fixture is destroyed.
        auto root = std::make_unique<CQspRootMenu2>(&m_sink);
        root->SetRowLayout(100, 10, 0);  // ten visible rows
        if (!root->LoadFromText(definition)) {
            // On failure the partly built root is destroyed here, and any calls recorded during
            // the failed load stay in m_sink.calls, because they are cleared only on success.
            return nullptr;
        }
        if (markLoaded) {
            root->MarkLoaded();
        }
        // Cleared after MarkLoaded, so calls made while loading or marking the root loaded never
        // show up in a test's expectations.
        m_sink.calls.clear();
        return root;
    }

    static std::vector<std::string> Labels(const CQspMenu2* menu) {
        std::vector<std::string> labels;
        // The condition declares the child, so the loop stops at the first index with no child and
        // the labels keep the child order.
        for (uint32_t i = 0; const CQspMenu2* child = menu->GetChildAt(i); ++i) {
            labels.push_back(child->GetLabel().GetUTF8());
        }
        return labels;
    }

    RecordingMenuSink m_sink;
};
