/*
 * Turns dialog template text into a DialogTemplate. ParseDialogTemplate walks the text one line at
 * a time, Tokenize splits each line into words and quoted strings, and the first word picks the
 * statement. The dialog statement must come before every other statement and may appear only once.
 * A control statement takes its class and base style from Kinds(), gains WS_VISIBLE, and then
 * applies its trailing flags from Flags() in line order. LoadDialogTemplate finds the "DIALOG"
 * resource, parses it and requires the declared id to match the requested one; in both functions
 * *out is written only when everything succeeds.
 */
#include "platform/gui/dialog/DialogTemplate.h"

#include <cstdlib>
#include <map>

#include "platform/Win32Values.h"
#include "platform/gui/gfx/Resources.h"

namespace vplat {

namespace {

// The window class and starting style bits of every control of one statement kind.
struct Kind {
    const char* className;
    uint32_t style;
};

// Each kind's class and styles; tab stops where a user types or clicks.
const std::map<std::string_view, Kind>& Kinds() {
    static const std::map<std::string_view, Kind> kinds = {
        {"text", {"Static", SS_LEFT}},
        {"ctext", {"Static", SS_CENTER}},
        {"rtext", {"Static", SS_RIGHT}},
        {"picture", {"Static", SS_BITMAP}},
        {"ownerstatic", {"Static", SS_OWNERDRAW}},
        {"group", {"Button", BS_GROUPBOX}},
        {"button", {"Button", BS_PUSHBUTTON | WS_TABSTOP}},
        {"default", {"Button", BS_DEFPUSHBUTTON | WS_TABSTOP}},
        {"check", {"Button", BS_AUTOCHECKBOX | WS_TABSTOP}},
        {"radio", {"Button", BS_AUTORADIOBUTTON}},
        {"ownerbutton", {"Button", BS_OWNERDRAW}},
        {"edit", {"Edit", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP}},
        {"multiedit", {"Edit", ES_MULTILINE | ES_READONLY | WS_BORDER | WS_TABSTOP}},
        {"combo", {"ComboBox", CBS_DROPDOWNLIST | WS_TABSTOP}},
        {"trackbar", {"msctls_trackbar32", WS_TABSTOP}},
        {"list", {"ListBox", LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP}},
    };
    return kinds;
}

// A flag's style change: set is OR-ed in first and clear is then masked out, so notabstop can
// remove a kind's default WS_TABSTOP and hidden can remove the WS_VISIBLE that every control gets.
struct Flag {
    uint32_t set;
    uint32_t clear;
};

const std::map<std::string_view, Flag>& Flags() {
    static const std::map<std::string_view, Flag> flags = {
        {"group", {WS_GROUP, 0}},       {"tabstop", {WS_TABSTOP, 0}},
        {"notabstop", {0, WS_TABSTOP}}, {"password", {ES_PASSWORD, 0}},
        {"readonly", {ES_READONLY, 0}}, {"disabled", {WS_DISABLED, 0}},
        {"hidden", {0, WS_VISIBLE}},    {"vscroll", {WS_VSCROLL, 0}},
        {"hscroll", {WS_HSCROLL, 0}},   {"autohscroll", {ES_AUTOHSCROLL, 0}},
        {"ticks", {TBS_AUTOTICKS, 0}},  {"noprefix", {SS_NOPREFIX, 0}},
        {"notify", {SS_NOTIFY, 0}},     {"border", {WS_BORDER, 0}},
    };
    return flags;
}

// Splits one line into words and quoted strings; false on an unterminated string.
bool Tokenize(std::string_view line, std::vector<std::string>* words, std::vector<bool>* quoted, std::string* why) {
    // Blanks separate words; a quote also ends an unquoted word, so a"b" yields the two tokens a
    // and b.
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // A # starts a comment only where a token would begin; inside a word or a string it is an
        // ordinary character.
        if (c == '#') break;
        if (c == '"') {
            std::string s;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    // A backslash as the last character leaves closed false, so the line fails as
                    // an unterminated string.
                    if (i >= line.size()) break;
                    d = line[i++];
                    if (d == 'n') d = '\n';
                    else if (d != '"' && d != '\\') {
                        *why = "unknown escape";
                        return false;
                    }
                }
                s.push_back(d);
                // The length is checked after each decoded character, so exactly kMaxDialogText
                // characters pass and one more fails.
                if (s.size() > kMaxDialogText) {
                    *why = "text too long";
                    return false;
                }
            }
            if (!closed) {
                *why = "unterminated string";
                return false;
            }
            words->push_back(std::move(s));
            // quoted stays index-parallel to words, so a statement can tell a quoted "page" from
            // the keyword page.
            quoted->push_back(true);
            continue;
        }
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != '"') ++j;
        words->emplace_back(line.substr(i, j - i));
        quoted->push_back(false);
        i = j;
    }
    return true;
}

bool Number(const std::string& word, int32_t lo, int32_t hi, int32_t* out) {
    // Anything over 11 characters (a sign plus ten digits) is refused before strtol; end must
    // reach the terminator, so "12px" fails. Example: "-1" with lo -1 passes, while "65536" with
    // hi 65535 fails.
    if (word.empty() || word.size() > 11) return false;
    char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || v < lo || v > hi) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

bool ParseDialogTemplate(std::string_view text, DialogTemplate* out, std::string* error) {
    DialogTemplate t;
    bool haveHeader = false;
    size_t lineNo = 0;
    std::string why;
    // lineNo is captured by reference, so the message names the line being processed when fail is
    // called.
    auto fail = [&](const std::string& reason) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + reason;
        return false;
    };
    size_t pos = 0;
    // Using <= lets the text after the last newline be read, and also the whole text when it has
    // no newline; a trailing newline yields one extra empty line, which is skipped.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        const std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        std::vector<std::string> w;
        std::vector<bool> q;
        if (!Tokenize(line, &w, &q, &why)) return fail(why);
        if (w.empty()) continue;
        if (q[0]) return fail("a statement begins with a word");
        const std::string& head = w[0];
        if (head == "dialog") {
            int32_t id = 0;
            if (haveHeader) return fail("second dialog statement");
            // Example: "dialog 100 200 120" sets id 100, cx 200 and cy 120; a width or height of 0
            // or above kMaxDialogUnits fails.
            if (w.size() != 4 || !Number(w[1], 0, 65535, &id) || !Number(w[2], 1, kMaxDialogUnits, &t.cx) ||
                !Number(w[3], 1, kMaxDialogUnits, &t.cy))
                return fail("expected: dialog <id> <width> <height>");
            t.id = static_cast<uint32_t>(id);
            haveHeader = true;
            continue;
        }
        if (!haveHeader) return fail("the dialog statement must come first");
        if (head == "font") {
            // The face must be a quoted, non-empty string, and the point size must be 1 to 72.
            if (w.size() != 3 || !q[1] || w[1].empty() || !Number(w[2], 1, 72, &t.pointSize))
                return fail("expected: font \"<face>\" <points>");
            t.face = w[1];
        } else if (head == "caption") {
            if (w.size() != 2 || !q[1]) return fail("expected: caption \"<text>\"");
            t.caption = w[1];
        } else if (head == "style") {
            for (size_t i = 1; i < w.size(); ++i) {
                // Style words accumulate into t.style; repeating page changes nothing.
                if (w[i] == "page") t.style |= DS_CONTROL;
                else return fail("unknown style " + w[i]);
            }
        } else {
            auto kind = Kinds().find(head);
            if (kind == Kinds().end()) return fail("unknown statement " + head);
            // The count is checked before adding, so at most kMaxDialogItems controls are
            // accepted.
            if (t.items.size() >= kMaxDialogItems) return fail("too many controls");
            DialogItemTemplate item;
            item.className = kind->second.className;
            item.style = kind->second.style | WS_VISIBLE;
            // Id -1 is allowed for unnamed statics, and positions and sizes may be 0. At least
            // seven tokens are needed, and the seventh must be quoted even when it is empty.
            if (w.size() < 7 || !Number(w[1], -1, 65535, &item.id) || !Number(w[2], 0, kMaxDialogUnits, &item.x) ||
                !Number(w[3], 0, kMaxDialogUnits, &item.y) || !Number(w[4], 0, kMaxDialogUnits, &item.cx) ||
                !Number(w[5], 0, kMaxDialogUnits, &item.cy) || !q[6])
                return fail("expected: " + head + " <id> <x> <y> <width> <height> \"<text>\" [flag ...]");
            item.text = w[6];
            for (size_t i = 7; i < w.size(); ++i) {
                auto flag = Flags().find(w[i]);
                // A quoted word in flag position is refused even when it spells a flag's name.
                if (q[i] || flag == Flags().end()) return fail("unknown flag " + w[i]);
                // Later flags win: "tabstop notabstop" ends without WS_TABSTOP, while "notabstop
                // tabstop" ends with it.
                item.style = (item.style | flag->second.set) & ~flag->second.clear;
            }
            if (head == "picture") {
                int32_t bitmap = 0;
                // Only checks that the text is a number from 0 to 65535; item.text keeps it as
                // written.
                if (!Number(item.text, 0, 65535, &bitmap)) return fail("a picture's text is its bitmap id");
            }
            t.items.push_back(std::move(item));
        }
    }
    // Empty or comment-only text fails here, reporting the count of lines read.
    if (!haveHeader) return fail("no dialog statement");
    *out = std::move(t);
    return true;
}

bool LoadDialogTemplate(uint32_t id, DialogTemplate* out, std::string* error) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (!FindResource("DIALOG", id, &data, &size)) {
        if (error) *error = "no dialog resource " + std::to_string(id);
        return false;
    }
    DialogTemplate t;
    if (!ParseDialogTemplate(std::string_view(reinterpret_cast<const char*>(data), size), &t, error)) return false;
    // A resource that parses but declares another id is refused.
    if (t.id != id) {
        if (error) *error = "dialog resource " + std::to_string(id) + " declares id " + std::to_string(t.id);
        return false;
    }
    *out = std::move(t);
    return true;
}

}  // namespace vplat
