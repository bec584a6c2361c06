/*
 * Turns a station's run state into a Record and carries that record to every place it goes.
 * StampNow reads the clock, either the system's or one set by SetLocalClock through the shared
 * atomic g_clock, and CaptureRecord takes a copy of the run state with that stamp. From the Record
 * come a CSV line and header, workbook cells and formats, a verdict, and a JournalRecord for the
 * journal and plant server. EncodeRecord writes the record as one tab-separated, escaped line, and
 * JournalRowOf stores that line as the row's payload. DecodeRecord reads the line back, accepting
 * the current "r2" layout and the older "r1" layout without limits.
 */
#include "export/record.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <vector>

#include "devices/catalogue.h"
#include "export/csv_export.h"
#include "export/export_types.h"
#include "platform/numbers.h"
#include "platform/report.h"
#include "platform/text_encoding.h"

namespace karvelo::exports {
namespace {

using platform::FormatInt;

// Null means the system clock through localtime_r. The pointer is atomic, so SetLocalClock and
// StampNow may run on different threads.
std::atomic<LocalClock> g_clock{nullptr};

// "%02d".
std::wstring TwoDigits(int v) {
    // For 7 this gives "07". Negative numbers and numbers from 10 up keep their plain text, so a
    // year such as 2024 passes through unchanged.
    std::wstring text = FormatInt(v);
    if (v >= 0 && v < 10) text.insert(text.begin(), L'0');
    return text;
}

// The text test comes first, so a code that both predicates accept counts as Text.
SlotKind KindOf(int code) {
    if (devices::IsTextType(code)) return SlotKind::Text;
    if (devices::IsInstrumentCode(code)) return SlotKind::Instrument;
    return SlotKind::None;
}

std::string Utf8(const std::wstring& text) {
    return platform::WideToUtf8(text);
}

// ---- the one-line encoding -------------------------------------------------

// "r2" records carry each slot's limits; "r1" ones, from before limits, are
// still read (the spool file of an older station).
constexpr std::string_view kEncodingMark = "r2";
constexpr std::string_view kEncodingMarkWithoutLimits = "r1";
constexpr char kSeparator = '\t';

// Each field, including the first one after the mark, is preceded by a tab. Backslash, tab, LF and
// CR are escaped, so a separator never occurs inside a field. For example, the text a<tab>b is
// appended as <tab>a\tb.
void Put(std::string& out, std::string_view text) {
    out.push_back(kSeparator);
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
}

void PutWide(std::string& out, const std::wstring& text) {
    Put(out, Utf8(text));
}

// 24 bytes hold any long long, whose longest form is the 20 characters of its minimum.
void PutInt(std::string& out, long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    Put(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// A missing value is written as an empty field, and ParseReal reads an empty field back as
// missing, so "no value" stays distinct from 0.
void PutReal(std::string& out, const std::optional<double>& v) {
    if (!v) {
        Put(out, "");
        return;
    }
    char buf[40];
    // Shortest text that reads back as the same double, whatever the locale.
    const auto r = std::to_chars(buf, buf + sizeof buf, *v);
    Put(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Splits an encoded line into its unescaped fields; false on a bad escape.
// The plain runs between separators and escapes are copied whole: a journal
// read back decodes millions of these.
bool Fields(std::string_view text, std::vector<std::string>& fields) {
    // This is only a capacity hint for a record's field count. Lines with more fields still
    // decode.
    fields.reserve(fields.size() + 80);  // a record's fields
    const auto special = [](char c) {
        return c == kSeparator || c == '\\' || c == '\n' || c == '\r';
    };
    std::string field;
    std::size_t i = 0;
    for (;;) {
        std::size_t stop = i;
        while (stop < text.size() && !special(text[stop])) ++stop;
        // The plain run up to the next special character is appended in one call.
        field.append(text.data() + i, stop - i);
        if (stop == text.size()) break;
        const char c = text[stop];
        // The mark has no tab before it, so "r2<tab>x" splits into "r2" and "x", and the mark is
        // always field 0.
        if (c == kSeparator) {
            fields.push_back(std::move(field));
            field.clear();
            i = stop + 1;
            continue;
        }
        // Put never emits a raw LF or CR, and never ends a line with a backslash, so any of these
        // means the line is damaged.
        if (c != '\\' || stop + 1 == text.size())
            return false;  // a raw line break, a lone backslash
        switch (text[stop + 1]) {
            case '\\':
                field.push_back('\\');
                break;
            case 't':
                field.push_back('\t');
                break;
            case 'n':
                field.push_back('\n');
                break;
            case 'r':
                field.push_back('\r');
                break;
            default:
                return false;
        }
        // Skips both the backslash and the escape letter.
        i = stop + 2;
    }
    // The text after the last separator is always pushed, so a trailing tab gives an extra empty
    // field. DecodeRecord's exact count check then rejects the line.
    fields.push_back(std::move(field));
    return true;
}

bool ParseInteger(const std::string& text, long long& v) {
    // The whole text must be consumed, so "12x" and the empty string both fail.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool ParseReal(const std::string& text, std::optional<double>& v) {
    if (text.empty()) {
        v.reset();
        return true;
    }
    double d = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    v = d;
    return true;
}

// The ten head fields are the mark, id, utc, date, time, station, configSet, idText, exportType
// and target, at indices 0 to 9 as DecodeRecord reads them.
constexpr std::size_t kHeadFields = 10;  // mark and the record's own fields
// Per slot: kind, inUse, typeName, title, value, field, status, lower, upper. The "r1" layout
// stops after status.
constexpr std::size_t kSlotFields = 9;
constexpr std::size_t kSlotFieldsWithoutLimits = 7;

}  // namespace

bool SystemLocalTime(std::tm& local) {
    const std::time_t now = std::time(nullptr);
    // std::time reports failure as -1, and no local time is computed then.
    if (now == static_cast<std::time_t>(-1)) return false;
    return ::localtime_r(&now, &local) != nullptr;
}

void SetLocalClock(LocalClock clock) {
    g_clock.store(clock);
}

RecordStamp StampNow() {
    const LocalClock clock = g_clock.load();
    RecordStamp stamp;
    // One reading of the clock for the local texts and the journal's UTC time.
    stamp.utc = std::time(nullptr);
    std::tm t{};
    const bool local = clock != nullptr ? clock(t)
                                        : stamp.utc != static_cast<std::time_t>(-1) &&
                                              ::localtime_r(&stamp.utc, &t) != nullptr;
    // On failure the date and time stay empty and only utc is kept.
    if (!local) {
        platform::Report("the local time cannot be determined; the record has no date and time");
        return stamp;
    }
    // tm_mon counts from 0 and tm_year from 1900: tm_mon 2 gives "03", and tm_year 100 gives 2000.
    // The 64-bit cast keeps the addition from overflowing int.
    stamp.date = TwoDigits(t.tm_mday) + L"." + TwoDigits(t.tm_mon + 1) + L"." +
                 FormatInt(static_cast<std::int64_t>(t.tm_year) + 1900);
    stamp.time = TwoDigits(t.tm_hour) + L":" + TwoDigits(t.tm_min) + L":" + TwoDigits(t.tm_sec);
    return stamp;
}

std::wstring RecordTargetPath(const RunState& run, ExportKind exportType,
                              std::wstring_view idText) {
    std::wstring name;
    // FileName::None means this export kind writes no file, so the target is empty.
    switch (ExportTypeOf(exportType).fileName) {
        case FileName::CsvFileName:
            name = run.CsvFileName.str();
            break;
        case FileName::IdFileName:
            name = IdFileName(idText);
            break;
        case FileName::XlsFileName:
            name = run.XlsFileName.str();
            break;
        case FileName::None:
            return {};
    }
    // With ExportPath "out/" and name "a.csv" this gives "out/a.csv". A path not starting with '/'
    // then has ConfigDir put in front of it.
    std::wstring path = run.ExportPath.str() + name;
    // A path that ends in a folder names no file.
    if (path.empty() || path.back() == L'/') return {};
    if (path.front() != L'/') path.insert(0, run.ConfigDir.str());
    return path;
}

Record CaptureRecord(const RunState& run, const RecordStamp& stamp, std::string id) {
    Record r;
    r.id = std::move(id);
    r.utc = stamp.utc;
    r.localDate = stamp.date;
    r.localTime = stamp.time;
    r.station = run.StationName.str();
    r.configSet = run.ConfigSet;
    r.idText = run.TextLast[kIdEntry].str();
    r.exportType = run.ExportType;
    r.target = RecordTargetPath(run, r.exportType, r.idText);
    // The run's arrays count slots from 1 and r.slots counts from 0. Slots beyond the clamped
    // count are still captured, with inUse false.
    const int inUse = std::clamp(run.DeviceCount.load(), 0, kMaxSlots);
    for (int s = 1; s <= kMaxSlots; ++s) {
        RecordSlot& slot = r.slots[static_cast<std::size_t>(s - 1)];
        const int code = run.DeviceType[s];
        slot.kind = KindOf(code);
        slot.inUse = s <= inUse;
        slot.typeName = std::string(devices::DeviceTypeName(code));
        slot.title = run.Title[s].str();
        slot.status = run.StatusText[s].str();
        if (slot.kind == SlotKind::Instrument) {
            const SlotLimits limits = LimitsOf(run, s);
            slot.lower = limits.lower;
            slot.upper = limits.upper;
        }
        // A reading is taken only when it is ready and free of error. Text slots take their last
        // text either way.
        const bool valid = run.ValueReady[s] && !run.ValueError[s];
        if (slot.kind == SlotKind::Text) {
            slot.field = run.TextLast[s].str();
        } else if (valid) {
            slot.value = run.Value[s].load();
            slot.field = run.TextLast[s].str();
        }
    }
    return r;
}

namespace {

// [+-]digits[(.|,)digits][e[+-]digits]: a number a spreadsheet reads as one.
bool IsPlainNumber(std::wstring_view text) {
    // "-1,5" and ".5" pass. "-", "+e5" (no mantissa digits) and "1e" fail.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
    std::size_t n = digits();
    if (i < text.size() && (text[i] == L'.' || text[i] == L',')) {
        ++i;
        n += digits();
    }
    if (n == 0) return false;
    if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
        ++i;
        if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

}  // namespace

// Only the first character is checked. "-3.2" is left as it is, while "-cmd" becomes "'-cmd".
std::wstring CsvSafeText(std::wstring_view text) {
    // A spreadsheet that opens the file would take such a field for a formula
    // (=HYPERLINK(...), +cmd|...), so it is written as text.
    const bool formulaLike =
        !text.empty() && (text[0] == L'=' || text[0] == L'+' || text[0] == L'-' ||
                          text[0] == L'@' || text[0] == L'\t' || text[0] == L'\r');
    if (!formulaLike || IsPlainNumber(text)) return std::wstring(text);
    return L"'" + std::wstring(text);
}

std::string CsvLineOf(const Record& record, const CsvFormat& format) {
    std::wstring slots[kMaxSlots];
    for (int s = 0; s < kMaxSlots; ++s) {
        const RecordSlot& slot = record.slots[static_cast<std::size_t>(s)];
        // Measured values are numbers the station formatted; only texts that
        // came from an operator or a file are made safe.
        slots[s] = slot.kind == SlotKind::Text ? CsvSafeText(slot.field) : slot.field;
        // The comma replaces every '.' in an instrument slot's formatted text, and only when a
        // value was captured.
        if (format.decimalComma && slot.kind == SlotKind::Instrument && slot.value) {
            std::replace(slots[s].begin(), slots[s].end(), L'.', L',');
        }
    }
    return CsvLine(CsvSafeText(record.idText), record.localDate, record.localTime, slots);
}

std::string CsvHeaderOf(const RunState& run) {
    std::wstring names[kMaxSlots];
    for (int s = 0; s < kMaxSlots; ++s) {
        std::wstring title = run.Title[s + 1].str();
        // A separator in a title would shift every later column.
        std::replace(title.begin(), title.end(), L';', L',');
        names[s] = title.empty() ? L"Slot " + std::to_wstring(s + 1) : CsvSafeText(title);
    }
    return CsvLine(L"ID", L"Date", L"Time", names);
}

JournalRecord JournalRowOf(const Record& record) {
    JournalRecord row;
    row.id = record.id;
    row.station = Utf8(record.station);
    row.configSet = record.configSet;
    row.utc = UtcText(record.utc);
    row.localDate = Utf8(record.localDate);
    row.localTime = Utf8(record.localTime);
    row.idText = Utf8(record.idText);
    row.exportType = static_cast<int>(record.exportType);
    row.target = Utf8(record.target);
    // A record without a target has no file to write, so it counts as written from the start.
    row.written = record.target.empty();
    row.payload = EncodeRecord(record);
    row.verdict = Utf8(VerdictText(VerdictOfRecord(record)));
    for (int s = 1; s <= kMaxSlots; ++s) {
        const RecordSlot& slot = record.slots[static_cast<std::size_t>(s - 1)];
        // Only slots in use reach the journal and the plant server.
        if (!slot.inUse) continue;
        JournalSlot j;
        j.slot = s;
        j.typeName = slot.typeName;
        j.title = Utf8(slot.title);
        j.value = slot.value;
        j.text = Utf8(slot.field);
        j.status = Utf8(slot.status);
        j.lower = slot.lower;
        j.upper = slot.upper;
        const SlotLimits limits = LimitsOfSlot(slot);
        // inTolerance stays empty when the limits do not judge or there is no value; the plant
        // server stores that as NULL.
        if (limits.Judges() && slot.value) j.inTolerance = InTolerance(ZoneOf(limits, *slot.value));
        row.slots.push_back(std::move(j));
    }
    return row;
}

SlotLimits LimitsOfSlot(const RecordSlot& slot) {
    SlotLimits limits;
    // Other slot kinds get no limits, even when a decoded record holds lower or upper values for
    // them.
    if (slot.kind != SlotKind::Instrument) return limits;
    limits.lower = slot.lower;
    limits.upper = slot.upper;
    return limits;
}

Verdict VerdictOfRecord(const Record& record) {
    std::vector<VerdictSlot> slots;
    for (int s = 1; s <= kMaxSlots; ++s) {
        const RecordSlot& slot = record.slots[static_cast<std::size_t>(s - 1)];
        if (!slot.inUse) continue;
        // The verdict looks only at slots in use.
        slots.push_back({s, slot.kind == SlotKind::Instrument, slot.value, LimitsOfSlot(slot)});
    }
    return VerdictOf(slots);
}

bool WorkbookSlotApplies(const Record& record, int slot, bool withTextSlots) {
    if (slot < 1 || slot > kMaxSlots) return false;
    const RecordSlot& s = record.slots[static_cast<std::size_t>(slot - 1)];
    // With text slots, any in-use slot that is not None applies. Without them, every instrument
    // slot applies, in use or not.
    if (withTextSlots) return s.kind != SlotKind::None && s.inUse;
    return s.kind == SlotKind::Instrument;
}

std::wstring WorkbookSlotText(const Record& record, int slot) {
    if (slot < 1 || slot > kMaxSlots) return {};
    // Without any slot in use nothing was measured; otherwise a slot beyond
    // the count keeps its last reading (the workbook without text slots
    // writes every measuring slot).
    if (!record.slots[0].inUse) return {};
    const RecordSlot& s = record.slots[static_cast<std::size_t>(slot - 1)];
    if (s.kind == SlotKind::Instrument) {
        // A value is written with six decimals. A missing value gives an empty cell.
        return s.value ? platform::FormatFixed(*s.value, 6) : std::wstring();
    }
    if (s.kind == SlotKind::Text) return s.field;
    return {};
}

std::wstring WorkbookSlotFormat(const Record& record, int slot) {
    // There is no format when the cell itself would be empty.
    if (WorkbookSlotText(record, slot).empty()) return {};
    const RecordSlot& s = record.slots[static_cast<std::size_t>(slot - 1)];
    if (s.kind != SlotKind::Instrument) return {};
    // The record text is the value with the slot's decimals ("-25.010").
    const std::wstring_view field = s.field;
    const std::size_t digitsFrom = field.starts_with(L'-') ? 1 : 0;
    const std::size_t point = field.find(L'.');
    const auto digits = [&](std::size_t from, std::size_t to) {
        return std::all_of(field.begin() + static_cast<std::ptrdiff_t>(from),
                           field.begin() + static_cast<std::ptrdiff_t>(to),
                           [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    };
    if (point == std::wstring_view::npos) {
        // A plain integer such as "42" or "-7" gives "0". A lone "-" gives nothing.
        return field.size() > digitsFrom && digits(digitsFrom, field.size()) ? L"0" : L"";
    }
    // "-.5", "1.2e3" and "1,5" give no format.
    if (point == digitsFrom || !digits(digitsFrom, point) || !digits(point + 1, field.size()))
        return {};
    return L"0." + std::wstring(field.size() - point - 1, L'0');
}

std::string EncodeRecord(const Record& record) {
    // The field order here must match the indices DecodeRecord reads. The current mark is always
    // written, with all kMaxSlots slots.
    std::string out(kEncodingMark);
    Put(out, record.id);
    PutInt(out, static_cast<long long>(record.utc));
    PutWide(out, record.localDate);
    PutWide(out, record.localTime);
    PutWide(out, record.station);
    PutInt(out, record.configSet);
    PutWide(out, record.idText);
    PutInt(out, static_cast<long long>(record.exportType));
    PutWide(out, record.target);
    for (const RecordSlot& s : record.slots) {
        PutInt(out, static_cast<long long>(s.kind));
        PutInt(out, s.inUse ? 1 : 0);
        Put(out, s.typeName);
        PutWide(out, s.title);
        PutReal(out, s.value);
        PutWide(out, s.field);
        PutWide(out, s.status);
        PutReal(out, s.lower);
        PutReal(out, s.upper);
    }
    return out;
}

bool DecodeRecord(std::string_view text, Record& record) {
    std::vector<std::string> f;
    if (!Fields(text, f)) return false;
    if (f.empty()) return false;
    std::size_t slotFields = 0;
    if (f[0] == kEncodingMark) {
        slotFields = kSlotFields;
    } else if (f[0] == kEncodingMarkWithoutLimits) {
        slotFields = kSlotFieldsWithoutLimits;
    } else {
        return false;
    }
    // The field count must match the layout exactly. For r2 that is 10 + 9 × kMaxSlots.
    if (f.size() != kHeadFields + slotFields * kMaxSlots) return false;
    // The record is built apart and moved into `record` only on success, so a failed decode leaves
    // the caller's record as it was.
    Record r;
    long long utc = 0, set = 0, type = 0;
    if (!ParseInteger(f[2], utc) || !ParseInteger(f[6], set) || !ParseInteger(f[8], type)) {
        return false;
    }
    const auto wide = [](const std::string& s) { return platform::Utf8ToWide(s); };
    r.id = f[1];
    r.utc = static_cast<std::time_t>(utc);
    r.localDate = wide(f[3]);
    r.localTime = wide(f[4]);
    r.station = wide(f[5]);
    r.configSet = static_cast<int>(set);
    r.idText = wide(f[7]);
    r.exportType = static_cast<ExportKind>(type);
    r.target = wide(f[9]);
    for (std::size_t s = 0; s < r.slots.size(); ++s) {
        const std::size_t at = kHeadFields + slotFields * s;
        RecordSlot& slot = r.slots[s];
        long long kind = 0, inUse = 0;
        // Only kinds 0 to 2 are accepted before the cast to SlotKind.
        if (!ParseInteger(f[at], kind) || kind < 0 || kind > 2 || !ParseInteger(f[at + 1], inUse) ||
            !ParseReal(f[at + 4], slot.value)) {
            return false;
        }
        slot.kind = static_cast<SlotKind>(kind);
        slot.inUse = inUse != 0;
        slot.typeName = f[at + 2];
        slot.title = wide(f[at + 3]);
        slot.field = wide(f[at + 5]);
        slot.status = wide(f[at + 6]);
        // An "r1" slot keeps empty lower and upper limits.
        if (slotFields == kSlotFields &&
            (!ParseReal(f[at + 7], slot.lower) || !ParseReal(f[at + 8], slot.upper))) {
            return false;
        }
    }
    record = std::move(r);
    return true;
}

}  // namespace karvelo::exports
