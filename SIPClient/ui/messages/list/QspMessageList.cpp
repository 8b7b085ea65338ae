/*
 * Turns a message list in INI form into entries in list order, and holds the pure helpers the
 * message window uses for setting keys and titles. QspParseMessageList first bounds the whole
 * text, then parses it into a settings map. It then reads numbered keys outside any section until
 * a number has neither an id nor a text. The file-local helpers build those keys, read and clean
 * values, and decide the build and platform filters that each entry carries for the caller to
 * apply.
 */
#include "SIPClient/ui/messages/list/QspMessageList.h"

#include <cstring>

#include "Lb/LbUtils/CLbNumeric.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/text/QspShownText.h"
#include "SIPClient/ui/helpers/QspIniData.h"

namespace {

// Keys before any section, as the INI parser stores them.
CLbString Key(const char* name, uint32_t number, const char* suffix = "") {
    // Joins prefix, name, number and suffix; for example
    // "MessageAllVersionsOlderThanPrivateBuild", 3, "-2" gives
    // "_no_section:MessageAllVersionsOlderThanPrivateBuild3-2".
    CLbString key("_no_section:");
    key += name;
    key += static_cast<unsigned long>(number);
    key += suffix;
    return key;
}

CLbString Text(TQspSettingsMap& map, const CLbString& key) { return QspGetIniDataString(map, key, CLbString()); }

// A text the window shows: no control characters but line breaks, no direction overrides.
CLbString Shown(TQspSettingsMap& map, const CLbString& key) {
    return CLbString(QspStripShownControls(Text(map, key).GetUTF8(), true).c_str());
}

// A signed decimal value; the default when the key is absent or holds no number.
int32_t SignedValue(TQspSettingsMap& map, const CLbString& key, int32_t defaultValue) {
    // An absent key and a value that does not parse as a base-10 32-bit integer both yield the
    // default, so a bad server value cannot turn into zero by accident.
    const CLbString* value = QspMapFind(map, key);
    if (!value) return defaultValue;
    CLbNumeric number(*value);
    number.SetRadix(10);
    int32_t result = defaultValue;
    return number.ParseInt32(&result) ? result : defaultValue;
}

// True when any condition of the sets holds; true as well when the first set is empty (the
// message names no build).
bool ForThisBuild(TQspSettingsMap& map, uint32_t number, const TQspBuildContext& builds) {
    bool anyCondition = false;
    // Set 1 uses no suffix and sets 2 onward use "-2", "-3" and so on. The scan stops at the first
    // set with none of the three keys, or after kQspMessageBuildSetsMax sets.
    for (uint32_t set = 1; set <= kQspMessageBuildSetsMax; ++set) {
        CLbString suffix;
        if (set > 1) {
            suffix = "-";
            suffix += static_cast<unsigned long>(set);
        }
        const CLbString older = Text(map, Key("MessageAllVersionsOlderThanPrivateBuild", number, suffix));
        const CLbString newer = Text(map, Key("MessageAllVersionsNewerThanPrivateBuild", number, suffix));
        const CLbString equal = Text(map, Key("MessageAllVersionsEqualToPrivateBuild", number, suffix));
        if (older.IsEmpty() && newer.IsEmpty() && equal.IsEmpty()) break;
        anyCondition = true;
        // When a message names builds but no parser is given, anyCondition is already true, so the
        // function ends up returning false and the message counts as not for this build.
        if (!builds.parseBuild) continue;  // nothing to compare with: no condition can hold
        const uint32_t own = builds.ownBuild;
        if (!older.IsEmpty() && own < builds.parseBuild(older)) return true;
        if (!newer.IsEmpty() && own > builds.parseBuild(newer)) return true;
        if (!equal.IsEmpty() && own == builds.parseBuild(equal)) return true;
    }
    return !anyCondition;
}

bool ForThisPlatform(const CLbString& platform) {
    return platform.IsEmpty() || platform.Compare("All", true) == 0 || platform.Compare("Win32", true) == 0;
}

void Note(std::vector<std::string>* notes, const std::string& line) {
    if (notes) notes->push_back(line);
}

}  // namespace

bool QspParseMessageList(const char* text, const TQspBuildContext& builds, std::vector<TQspMessageListEntry>* out,
                         std::vector<std::string>* notes) {
    if (!out) return false;
    out->clear();
    if (!text || !*text) return true;
    // strnlen reads at most one byte past the limit, so an overlong or unterminated-looking text
    // is refused without scanning all of it.
    if (strnlen(text, kQspMessageListMaxBytes + 1) > kQspMessageListMaxBytes) {
        Note(notes, "message list refused: longer than " + std::to_string(kQspMessageListMaxBytes) + " bytes");
        return false;
    }
    TQspSettingsMap map(true, 101, 11);
    QspParseIniText(text, &map, true, true);

    for (uint32_t n = 1;; ++n) {
        const CLbString id = Text(map, Key("MessageID", n));
        const CLbString body = Text(map, Key("MessageText", n));
        // Ending here before the count check means a list of exactly kQspMessageListMaxMessages
        // messages is taken whole with no note; only a further non-empty number is cut.
        if (id.IsEmpty() && body.IsEmpty()) break;
        if (n > kQspMessageListMaxMessages) {
            Note(notes, "message list cut: more than " + std::to_string(kQspMessageListMaxMessages) + " messages");
            break;
        }
        TQspMessageListEntry entry;
        TQspQueuedMessage& m = entry.message;
        m.id = id;
        m.text = CLbString(QspStripShownControls(body.GetUTF8(), true).c_str());
        m.questionCategory = Text(map, Key("MessageShowAgainQuestionCategory", n));
        // A message left out for an overlong id or category still uses up its number, so it counts
        // toward the message limit.
        if (m.id.GetLength() > kQspMessageKeyNameMaxBytes ||
            m.questionCategory.GetLength() > kQspMessageKeyNameMaxBytes) {
            Note(notes, "message " + std::to_string(n) + " left out: its id or category is longer than " +
                            std::to_string(kQspMessageKeyNameMaxBytes) + " bytes");
            continue;
        }
        m.displaySeconds = SignedValue(map, Key("MessageDisplayInSeconds", n), 10);
        m.link = Text(map, Key("MessageURL", n));
        m.drawStyle = QspGetIniDataInt(map, Key("MessageDrawStlye", n), 0x815);
        m.overrideX = SignedValue(map, Key("MessageOverrideX", n), 0);
        m.overrideY = SignedValue(map, Key("MessageOverrideY", n), 0);
        m.overrideWidth = SignedValue(map, Key("MessageOverrideWidth", n), 0);
        m.overrideHeight = SignedValue(map, Key("MessageOverrideHeight", n), 0);
        m.questionTitle = Shown(map, Key("MessageShowAgainQuestionTitle", n));
        m.questionText = Shown(map, Key("MessageShowAgainQuestionText", n));
        m.force = QspGetIniDataInt(map, Key("MessageShowAgainForce", n), 0) != 0;
        entry.ignorePreviouslyShown = QspGetIniDataInt(map, Key("MessageIgnorePreviouslyShown", n), 0) != 0;
        entry.forThisBuild = ForThisBuild(map, n, builds);
        entry.forThisPlatform = ForThisPlatform(Text(map, Key("MessagePlatform", n)));
        out->push_back(entry);
    }
    return true;
}

CLbString QspEncodeSettingKeyName(const CLbString& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    const char* s = name.GetUTF8();
    const int length = name.GetLength();
    encoded.reserve(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Example: "a.b c" becomes "a%2Eb%20c". Only letters, digits, '_' and '-' pass through.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return CLbString(encoded.c_str());
}

CLbString QspMessageTitleLine(const CLbString& text) {
    if (text.Find(0, '\n') < 0) return text;
    const std::string all(text.GetUTF8());
    size_t start = 0;
    // Each pass takes the text up to the next line feed, or up to the end. Example: "\r\n
    // Hi\nThere" skips the first line, which is empty once the carriage return is removed, and
    // returns "Hi". When the last piece ends at the text's end, start moves past the size and the
    // loop stops.
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        CLbString line(all.substr(start, end - start).c_str());
        line.Remove("\r");
        line.Trim(" \n\t");
        if (!line.IsEmpty()) return line;
        start = end + 1;
    }
    return CLbString();
}
