// libFuzzer target: the workbook engine on arbitrary files. A file is opened
// as a workbook, its sheets and a cell read, one cell written, the workbook
// saved and opened again, as the workbook export does with every record.
//
// Input: an 8-byte head, a length byte and that many bytes of text (one
// character a byte, ISO 8859-1), then the package.
//  - head[0] bit 0 clear: the package is the rest of the input as it is (the
//    seeds are real workbooks).
//  - bit 0 set: the rest is split at zero bytes into parts that replace
//    those of a small workbook (sheet1, shared strings, workbook, the
//    workbook's relationships, the package's, content types, calculation
//    chain; an empty piece keeps the part), and the target writes the zip
//    itself, so that its headers can lie: head[6] names the entry (high
//    nibble) and the lie (low nibble: declared size smaller, larger, beyond
//    the part limit, at the limit, wrong CRC, wrong compressed size, local
//    header unlike the central one, deflated data claimed stored, a size
//    near 4 GiB); head[7]
//    pads one entry (high nibble) with 1 or 6 real megabytes of blanks (low two
//    bits) that a few kilobytes of deflate carry.
//  - head[0] bit 1: write a number rather than the text; bit 2: make
//    another sheet the active one; bit 3: select the written cell.
//  - head[1]: the sheet; head[2..5]: the cell's row and column.
//
// Checked: no memory error or undefined behaviour, only WorkbookError thrown,
// memory bounded by what the parts really hold (libFuzzer's -rss_limit_mb);
// the written cell reads back as written, before the save and after it in the
// workbook opened again; a failed save leaves the file byte for byte as it was.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/xlsx/cell_text.h"
#include "platform/xlsx/workbook.h"
#include "platform/xlsx/zip_package.h"

namespace {

using karvelo::fuzz::Check;
using karvelo::fuzz::ReadFile;
using karvelo::fuzz::WriteFile;
namespace xlsx = karvelo::platform::xlsx;

constexpr std::size_t kHead = 8;

// ---- the package the target writes itself --------------------------------------

constexpr const char* kPartNames[] = {
    "xl/worksheets/sheet1.xml",
    "xl/sharedStrings.xml",
    "xl/workbook.xml",
    "xl/_rels/workbook.xml.rels",
    "_rels/.rels",
    "[Content_Types].xml",
    "xl/calcChain.xml",
    "xl/worksheets/sheet2.xml",
};
constexpr std::size_t kParts = std::size(kPartNames);

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string DefaultPart(std::size_t i) {
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    switch (i) {
        case 0:
            return head + "<worksheet xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                   "\"><dimension ref=\"A1:C2\"/><sheetViews><sheetView tabSelected=\"1\" "
                   "workbookViewId=\"0\"><selection activeCell=\"B2\" sqref=\"B2\"/></sheetView>"
                   "</sheetViews><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                   "<c r=\"B1\"><v>1.5</v></c><c r=\"C1\" t=\"inlineStr\"><is><t>x_x0041_</t>"
                   "</is></c></row><row r=\"2\"><c r=\"A2\"><f>B1*2</f><v>3</v></c>"
                   "<c r=\"B2\" t=\"b\"><v>1</v></c><c r=\"C2\" t=\"e\"><v>#DIV/0!</v></c>"
                   "</row></sheetData></worksheet>";
        case 1:
            return head + "<sst xmlns=\"" + kMain +
                   "\" count=\"2\" uniqueCount=\"2\"><si><t>Teil</t></si><si><r><t>a</t></r>"
                   "<r><t>b</t></r><rPh><t>p</t></rPh></si></sst>";
        case 2:
            return head + "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                   "\"><bookViews><workbookView activeTab=\"0\"/></bookViews><sheets>"
                   "<sheet name=\"Tabelle1\" sheetId=\"1\" r:id=\"rId1\"/>"
                   "<sheet name=\"Notes\" sheetId=\"2\" r:id=\"rId2\"/></sheets>"
                   "<calcPr calcId=\"0\"/></workbook>";
        case 3:
            return head +
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                   "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                   kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>" +
                   "<Relationship Id=\"rId2\" Type=\"" + kRel +
                   "/worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/>" +
                   "<Relationship Id=\"rId3\" Type=\"" + kRel +
                   "/sharedStrings\" Target=\"sharedStrings.xml\"/>" +
                   "<Relationship Id=\"rId4\" Type=\"" + kRel +
                   "/calcChain\" Target=\"./calcChain.xml\"/></Relationships>";
        case 4:
            return head +
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                   "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                   kRel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
        case 5:
            return head +
                   "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                   "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/"
                   "vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/></Types>";
        case 6:
            return head + "<calcChain xmlns=\"" + kMain + "\"><c r=\"A2\" i=\"1\"/></calcChain>";
        case 7:
            return head + "<x:worksheet xmlns:x=\"" + kMain +
                   "\"><x:sheetData><x:row><x:c><x:v>7</x:v></x:c><x:c t=\"str\"><x:v>s</x:v>"
                   "</x:c></x:row></x:sheetData></x:worksheet>";
    }
    return {};
}

std::string RawDeflate(std::string_view bytes, int flush) {
    z_stream z{};
    Check(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK);
    std::string out(deflateBound(&z, bytes.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, flush);
    Check(flush == Z_FINISH ? rc == Z_STREAM_END : rc == Z_OK);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::uint32_t Crc(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Megabytes of blanks after a part's XML, deflated once: a few kilobytes
// that inflate to that much.
struct Padding {
    std::uint64_t size = 0;
    std::string deflated;
    std::uint32_t crc = 0;
};

const Padding& PaddingOf(int code) {
    static const std::array<std::uint64_t, 4> kSizes = {0, 0, 1ULL << 20, 6ULL << 20};
    static std::array<std::unique_ptr<Padding>, 4> cache;
    auto& p = cache[static_cast<std::size_t>(code)];
    if (!p) {
        p = std::make_unique<Padding>();
        p->size = kSizes[static_cast<std::size_t>(code)];
        const std::string blanks(p->size, ' ');
        p->deflated = RawDeflate(blanks, Z_FINISH);
        p->crc = Crc(blanks);
    }
    return *p;
}

struct Entry {
    std::string name;
    std::uint16_t method = 8;
    std::string data;  // as stored
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  // inflated
};

Entry MakeEntry(const std::string& name, const std::string& xml, int padding) {
    Entry e;
    e.name = name;
    const Padding& pad = PaddingOf(padding);
    if (pad.size == 0) {
        e.data = RawDeflate(xml, Z_FINISH);
        e.crc = Crc(xml);
        e.size = xml.size();
        return e;
    }
    // Two raw deflate streams joined: the XML flushed to a byte boundary, then
    // the blanks' stream with its final block.
    e.data = RawDeflate(xml, Z_SYNC_FLUSH) + pad.deflated;
    e.crc = static_cast<std::uint32_t>(
        crc32_combine(Crc(xml), pad.crc, static_cast<z_off_t>(pad.size)));
    e.size = xml.size() + pad.size;
    return e;
}

void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

enum Lie : int {
    kTruthful,
    kSizeSmaller,
    kSizeLarger,
    kSizeBeyondLimit,
    kSizeAtLimit,
    kWrongCrc,
    kCompressedSmaller,
    kCompressedLarger,
    kLocalUnlikeCentral,
    kMethodWrong,
    kSizeHuge,
};

std::string WriteZip(std::vector<Entry>& entries, std::size_t liar, int lie) {
    std::string zip;
    std::string central;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(e.size, 0xFFFFFFFEu));
        auto packed = static_cast<std::uint32_t>(e.data.size());
        std::uint32_t crc = e.crc;
        std::uint32_t localSize = size;
        std::uint16_t method = e.method;
        if (i == liar) {
            switch (lie) {
                case kSizeSmaller:
                    size = size > 0 ? size / 2 : 0;
                    break;
                case kSizeLarger:
                    size += 1 + size;
                    break;
                case kSizeBeyondLimit:
                    size = static_cast<std::uint32_t>(xlsx::ZipPackage::kMaxPartBytes + 1);
                    break;
                case kSizeAtLimit:
                    size = static_cast<std::uint32_t>(xlsx::ZipPackage::kMaxPartBytes);
                    break;
                case kWrongCrc:
                    crc ^= 0x5A5A5A5Au;
                    break;
                case kCompressedSmaller:
                    packed = packed / 2;
                    break;
                case kCompressedLarger:
                    packed += 64;
                    break;
                case kLocalUnlikeCentral:
                    localSize = size / 3;
                    break;
                case kMethodWrong:
                    method = method == 8 ? 0 : 8;
                    break;
                case kSizeHuge:
                    size = 0xFFFFFFF0u;
                    break;
            }
        }
        const auto offset = static_cast<std::uint32_t>(zip.size());
        Put32(zip, 0x04034b50);
        Put16(zip, 20);
        Put16(zip, 0);
        Put16(zip, method);
        Put16(zip, 0);
        Put16(zip, 0x21);
        Put32(zip, crc);
        Put32(zip, packed);
        Put32(zip, localSize);
        Put16(zip, static_cast<std::uint32_t>(e.name.size()));
        Put16(zip, 0);
        zip += e.name;
        zip += e.data;

        Put32(central, 0x02014b50);
        Put16(central, 20);
        Put16(central, 20);
        Put16(central, 0);
        Put16(central, method);
        Put16(central, 0);
        Put16(central, 0x21);
        Put32(central, crc);
        Put32(central, packed);
        Put32(central, size);
        Put16(central, static_cast<std::uint32_t>(e.name.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0);
        Put32(central, offset);
        central += e.name;
    }
    const auto centralAt = static_cast<std::uint32_t>(zip.size());
    zip += central;
    Put32(zip, 0x06054b50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<std::uint32_t>(entries.size()));
    Put16(zip, static_cast<std::uint32_t>(entries.size()));
    Put32(zip, static_cast<std::uint32_t>(central.size()));
    Put32(zip, centralAt);
    Put16(zip, 0);
    return zip;
}

std::string BuiltPackage(const std::uint8_t* head, std::string_view rest) {
    std::array<std::string, kParts> parts;
    for (std::size_t i = 0; i < kParts; ++i) parts[i] = DefaultPart(i);
    for (std::size_t i = 0; i < kParts && !rest.empty(); ++i) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        if (end > 0) parts[i] = std::string(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    const std::size_t padded = (head[7] >> 4) % kParts;
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < kParts; ++i)
        entries.push_back(MakeEntry(kPartNames[i], parts[i], i == padded ? head[7] & 3 : 0));
    const std::size_t liar = (head[6] >> 4) % kParts;
    const int lie = head[6] & 0x0F;
    return WriteZip(entries, liar, lie);
}

// ---- the engine ------------------------------------------------------------------

xlsx::CellPosition CellFrom(const std::uint8_t* head) {
    const unsigned row = head[2] | (unsigned{head[3]} << 8);
    const unsigned column = head[4] | (unsigned{head[5]} << 8);
    // Mostly near the top left, where the parts' cells are; sometimes the
    // sheet's far corner.
    xlsx::CellPosition cell;
    cell.row = (row & 0x8000) ? static_cast<std::int32_t>(xlsx::kMaxRows - (row & 0xFF))
                              : static_cast<std::int32_t>(1 + row % 16);
    cell.column = (column & 0x8000) ? static_cast<std::int32_t>(xlsx::kMaxColumns - (column & 0xFF))
                                    : static_cast<std::int32_t>(1 + column % 8);
    return cell;
}

bool Same(const xlsx::CellValue& a, const xlsx::CellValue& b) {
    if (a.kind != b.kind || a.text != b.text) return false;
    return a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
}

// What the cell must read after the write.
// A date's value depends on the workbook's date system.
xlsx::CellValue Expected(bool asNumber, double number, const std::wstring& text,
                         xlsx::DateSystem system) {
    xlsx::CellValue v;
    const xlsx::CellText read = xlsx::ReadCellText(text, system);
    if (asNumber) {
        v.kind = xlsx::CellKind::Number;
        v.number = number;
    } else if (text.empty()) {
        v.kind = xlsx::CellKind::Empty;
    } else if (read.meaning != xlsx::TextMeaning::Text) {
        v.kind = xlsx::CellKind::Number;
        v.number = read.value;
    } else {
        v.kind = xlsx::CellKind::Text;
        v.text = text;
    }
    return v;
}

void Exercise(const std::string& path, const std::uint8_t* head, const std::wstring& text) {
    std::unique_ptr<xlsx::Workbook> book;
    try {
        book = xlsx::Workbook::Open(path);
    } catch (const xlsx::WorkbookError&) {
        return;
    }
    const std::vector<std::wstring> names = book->SheetNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int found = book->FindSheet(names[i]);
        Check(found >= 0 && static_cast<std::size_t>(found) <= i);
    }
    if (names.empty()) return;
    const int active = book->ActiveSheet();
    Check(active >= 0 && static_cast<std::size_t>(active) < names.size());
    const int sheet = head[1] % static_cast<int>(names.size());
    const xlsx::CellPosition cell = CellFrom(head);
    const bool asNumber = (head[0] & 2) != 0;
    double number = static_cast<double>(head[2] | (head[4] << 8)) / 8.0 - 1000.0;
    if (head[5] == 0xFF) number = -0.0;
    try {
        for (int s = 0; s < static_cast<int>(names.size()); ++s) {
            const xlsx::CellPosition at = book->ActiveCell(s);
            Check(at.row >= 1 && at.row <= xlsx::kMaxRows && at.column >= 1 &&
                  at.column <= xlsx::kMaxColumns);
            (void)book->GetCell(s, {1, 1});
            (void)book->GetCell(s, cell);
        }
        if ((head[0] & 4) != 0) book->ActivateSheet((sheet + 1) % static_cast<int>(names.size()));
        if ((head[0] & 8) != 0) book->SelectCell(sheet, cell);
        if (asNumber) {
            book->SetCellNumber(sheet, cell, number);
        } else {
            book->SetCellText(sheet, cell, text);
        }
    } catch (const xlsx::WorkbookError&) {
        // A damaged sheet or shared-strings part is found when first used.
        return;
    }
    const xlsx::CellValue wanted = Expected(asNumber, number, text, xlsx::DateSystem::From1900);
    const xlsx::CellValue wanted1904 = Expected(asNumber, number, text, xlsx::DateSystem::From1904);
    const auto holds = [&](const xlsx::CellValue& got) {
        return Same(got, wanted) || Same(got, wanted1904);
    };
    Check(holds(book->GetCell(sheet, cell)));
    try {
        if ((head[0] & 16) != 0) book->SetNumberFormat(sheet, cell, "0.000");
        (void)book->NumberFormat(sheet, cell);
    } catch (const xlsx::WorkbookError&) {
        return;  // a damaged styles part is found when first used
    }

    const std::string original = ReadFile(path);
    try {
        book->Save();
    } catch (const xlsx::WorkbookError&) {
        Check(ReadFile(path) == original);
        Check(book->HasUnsavedChanges());
        return;
    }
    Check(!book->HasUnsavedChanges());
    Check(!book->ChangedOnDisk());
    book.reset();

    // What the save wrote is a workbook that holds the cell.
    std::unique_ptr<xlsx::Workbook> again = xlsx::Workbook::Open(path);
    Check(again->SheetNames() == names);
    Check(holds(again->GetCell(sheet, cell)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHead + 1) return 0;
    const std::uint8_t* head = data;
    const std::size_t textSize = std::min<std::size_t>(data[kHead], size - kHead - 1);
    const std::wstring text = karvelo::fuzz::WideText(data + kHead + 1, textSize, false);
    const std::string_view rest(reinterpret_cast<const char*>(data + kHead + 1 + textSize),
                                size - kHead - 1 - textSize);

    const std::string folder = karvelo::fuzz::ScratchFolder();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
    const std::string path = folder + "/book.xlsx";
    WriteFile(path, (head[0] & 1) ? BuiltPackage(head, rest) : std::string(rest));
    Exercise(path, head, text);
    return 0;
}
