/*
 * Moves each slot's section of the profile to and from the run-time record. A key table indexed by
 * SlotKey gives each key's name and default text, and the loaders read texts through it, parse
 * them and store them per slot in RunState. LoadSlotSettings reads the whole section and hands the
 * text-source keys to LoadTextSource and the tolerance keys to LoadSlotLimits, which keeps its own
 * key list outside SlotKey. The Read/Write pairs move raw texts, so the dialogs can show and store
 * them without parsing. The writers only call doc.Set, so saving the document is left to the
 * caller.
 */
#include "state/slot_settings.h"

#include "platform/numbers.h"
#include "state/limits.h"

namespace karvelo {
namespace {

using platform::FormatInt;
using platform::ParseDouble;
using platform::ParseInt;
using platform::ProfileDocument;

// One row of the key table: the key's name in the section and the text that ReadString returns
// when the key is missing.
struct KeyInfo {
    std::wstring_view name;
    std::wstring_view defaultValue;
};

// Indexed by SlotKey.
constexpr std::array<KeyInfo, kSlotKeyCount> kKeys = {{
    {L"typ", L"0"},
    {L"typ_txt", L""},
    {L"port", L"0"},
    {L"port_txt", L""},
    {L"sn", L""},
    {L"ch", L"1"},
    {L"parameter", L"0"},
    {L"textsource", L"0"},
    {L"textpath", L""},
    {L"textfile", L""},
    {L"sendmode", L"0"},
    {L"sendtime", L"60"},
    {L"format", L""},
    {L"factor", L"1.0"},
    {L"offset", L"0.0"},
    {L"title", L""},
    {L"textlast", L""},
}};

// Every lookup of a key's name or default goes through here, so the loaders, ReadSlotKeyTexts and
// the writers all use the same names.
const KeyInfo& Info(SlotKey key) {
    return kKeys[static_cast<std::size_t>(key)];
}

// Titles are read with a 49-character buffer: at most 48 characters reach the field.
constexpr std::size_t kTitleChars = 48;

// The file also knows "Timer(min)"; the record holds it as seconds.
constexpr int kTimerMinutesCode = 4;

// Because every key has a default, a missing key yields a text such as "60" for sendtime rather
// than nothing.
std::wstring Read(const ProfileDocument& doc, const std::wstring& section, SlotKey key) {
    return doc.ReadString(section, Info(key).name, Info(key).defaultValue);
}

}  // namespace

std::wstring_view SlotKeyName(SlotKey key) {
    return Info(key).name;
}

// For example, entry 3 gives "DEVICE3", and kIdEntry gives "IDNR".
std::wstring SettingsSection(int entry) {
    return entry == kIdEntry ? std::wstring(L"IDNR") : L"DEVICE" + FormatInt(entry);
}

void LoadSlotSettings(RunState& run, const ProfileDocument& doc, int s) {
    const std::wstring section = SettingsSection(s);
    // Each call reads the key afresh from doc, under this slot's section.
    const auto text = [&](SlotKey key) { return Read(doc, section, key); };
    run.DeviceType[s] = ParseInt(text(SlotKey::Type));
    run.TypeText[s] = text(SlotKey::TypeText);
    run.Port[s] = ParseInt(text(SlotKey::Port));
    run.PortText[s] = text(SlotKey::PortText);
    run.SerialNo[s] = text(SlotKey::SerialNo);
    run.Channel[s] = ParseInt(text(SlotKey::Channel));
    run.Parameter[s] = ParseInt(text(SlotKey::Parameter));
    LoadTextSource(run, doc, s, /*withLast*/ true);

    const int mode = ParseInt(text(SlotKey::SendMode));
    double sendTime = ParseDouble(text(SlotKey::SendTime));
    // For example, sendmode 4 with sendtime "2.5" stores SendModeKind::Timer and 150 seconds. Any
    // other mode is cast unchanged, and its time is kept as read.
    if (mode == kTimerMinutesCode) {
        run.SendMode[s] = SendModeKind::Timer;
        sendTime *= 60.0;
    } else {
        run.SendMode[s] = static_cast<SendModeKind>(mode);
    }
    run.SendTime[s] = sendTime;

    run.Decimals[s] = ParseInt(text(SlotKey::Format));
    run.Factor[s] = ParseDouble(text(SlotKey::Factor));
    run.Offset[s] = ParseDouble(text(SlotKey::Offset));
    const std::wstring title = text(SlotKey::Title);
    // substr clamps, so a shorter title is kept whole, while a 60-character title keeps only its
    // first 48.
    run.Title[s] = std::wstring_view(title).substr(0, kTitleChars);
    LoadSlotLimits(run, doc, s);
}

namespace {
// Indexed by LimitKey, so the order must stay Lower, Upper, Nominal, Warn.
constexpr std::array<std::wstring_view, kLimitKeyCount> kLimitKeys = {L"lower", L"upper",
                                                                      L"nominal", L"warn"};
}  // namespace

std::wstring_view LimitKeyName(LimitKey key) {
    return kLimitKeys[static_cast<std::size_t>(key)];
}

// The default is empty rather than a table default, so a missing key and an empty key both read as
// no limit.
LimitKeyTexts ReadLimitKeyTexts(const ProfileDocument& doc, int s) {
    LimitKeyTexts texts;
    const std::wstring section = SettingsSection(s);
    for (int k = 0; k < kLimitKeyCount; ++k) {
        texts[static_cast<std::size_t>(k)] =
            doc.ReadString(section, kLimitKeys[static_cast<std::size_t>(k)], L"");
    }
    return texts;
}

void WriteLimitKeyTexts(ProfileDocument& doc, int s, const LimitKeyTexts& texts) {
    const std::wstring section = SettingsSection(s);
    for (int k = 0; k < kLimitKeyCount; ++k) {
        doc.Set(section, kLimitKeys[static_cast<std::size_t>(k)],
                texts[static_cast<std::size_t>(k)]);
    }
}

void LoadSlotLimits(RunState& run, const ProfileDocument& doc, int s) {
    const LimitKeyTexts texts = ReadLimitKeyTexts(doc, s);
    // An unparsable text stores 0.0 with the flag cleared, so the flag, not the value, tells
    // whether a limit is set.
    const auto load = [&](LimitKey key, Real& value, Flag& has) {
        const auto parsed = ParseLimit(texts[static_cast<std::size_t>(key)]);
        value = parsed.value_or(0.0);
        has = parsed.has_value();
    };
    load(LimitKey::Lower, run.LimitLower[s], run.HasLower[s]);
    load(LimitKey::Upper, run.LimitUpper[s], run.HasUpper[s]);
    load(LimitKey::Nominal, run.LimitNominal[s], run.HasNominal[s]);
    const double warn = ParseLimit(texts[static_cast<std::size_t>(LimitKey::Warn)]).value_or(0.0);
    // Warn has no flag; 0 stands for none. For example, 12.5 is kept, but 75, −3 or an unreadable
    // text all become 0.
    run.LimitWarn[s] = warn > 0.0 && warn <= 50.0 ? warn : 0.0;
}

// Reads every key, textlast included, with table defaults, so each array element is filled.
SlotKeyTexts ReadSlotKeyTexts(const ProfileDocument& doc, int s) {
    SlotKeyTexts texts;
    const std::wstring section = SettingsSection(s);
    for (int k = 0; k < kSlotKeyCount; ++k) {
        texts[static_cast<std::size_t>(k)] = Read(doc, section, static_cast<SlotKey>(k));
    }
    return texts;
}

void WriteSlotKeyTexts(ProfileDocument& doc, int s, const SlotKeyTexts& texts) {
    const std::wstring section = SettingsSection(s);
    for (int k = 0; k < kSlotKeyCount; ++k) {
        const auto key = static_cast<SlotKey>(k);
        // Skipping textlast keeps whatever WriteTextLast stored. Every other key is rewritten,
        // even when unchanged.
        if (key == SlotKey::TextLast) continue;
        doc.Set(section, SlotKeyName(key), texts[static_cast<std::size_t>(k)]);
    }
}

// LoadSlotSettings calls this for slots, and it is also called for the ID entry. With withLast
// false, the record's TextLast stays as it was.
void LoadTextSource(RunState& run, const ProfileDocument& doc, int entry, bool withLast) {
    const std::wstring section = SettingsSection(entry);
    run.TextSource[entry] = ParseInt(Read(doc, section, SlotKey::TextSource));
    run.TextPath[entry] = Read(doc, section, SlotKey::TextPath);
    run.TextFile[entry] = Read(doc, section, SlotKey::TextFile);
    if (withLast) run.TextLast[entry] = Read(doc, section, SlotKey::TextLast);
}

void WriteTextSource(ProfileDocument& doc, int entry, int source, std::wstring_view path,
                     std::wstring_view file) {
    const std::wstring section = SettingsSection(entry);
    // The source is written with FormatInt so that LoadTextSource can read it back with ParseInt.
    doc.Set(section, SlotKeyName(SlotKey::TextSource), FormatInt(source));
    doc.Set(section, SlotKeyName(SlotKey::TextPath), path);
    doc.Set(section, SlotKeyName(SlotKey::TextFile), file);
}

// Leaves textpath and textfile untouched.
void WriteTextSourceChoice(ProfileDocument& doc, int entry, int source) {
    doc.Set(SettingsSection(entry), SlotKeyName(SlotKey::TextSource), FormatInt(source));
}

void WriteTextLast(ProfileDocument& doc, int entry, std::wstring_view text) {
    doc.Set(SettingsSection(entry), SlotKeyName(SlotKey::TextLast), text);
}

}  // namespace karvelo
