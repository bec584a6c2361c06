// The workbook engine: the package's workbook part, its worksheets (parsed when
// first used and kept), the shared strings, and the changed parts written back.

#include "platform/xlsx/workbook.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "platform/text_encoding.h"
#include "platform/xlsx/cell_text.h"
#include "platform/xlsx/zip_package.h"

namespace karvelo::platform::xlsx {
namespace {

// These Type URIs are compared as exact strings, so a relationship whose Type is any other URI is
// ignored.
constexpr const char* kWorksheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr const char* kOfficeDocumentType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr const char* kSharedStringsType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
constexpr const char* kStylesType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr const char* kCalcChainType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";
constexpr const char* kGeneral = "General";
// The parsed declaration stays a node and is written back. A whitespace-only text that is an
// element's only child, such as a `<t>` holding one space, is kept.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single;

std::wstring W(const std::string& s) {
    return Utf8ToWide(s);
}

// Element names compared without their namespace prefix.
std::string_view Local(const char* name) {
    // Example: "x:row" and "row" both give "row".
    std::string_view n(name);
    const std::size_t colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// This returns a null node when none is found or when `parent` is itself null. That lets chained
// calls such as Child(Child(root, "bookViews"), "workbookView") run on parts that lack the outer
// element.
pugi::xml_node Child(pugi::xml_node parent, std::string_view local) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element && Local(n.name()) == local) return n;
    }
    return {};
}

// The prefix ("x:" or "") the part's elements carry.
std::string PrefixOf(pugi::xml_node element) {
    // Example: "x:worksheet" gives "x:", so new elements take the same prefix as the element they
    // join.
    std::string_view n(element.name());
    const std::size_t colon = n.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(n.substr(0, colon + 1));
}

// Inserts a new element so that the children stay in the schema's order:
// after the last child whose name comes before it in `order`.
pugi::xml_node InsertOrdered(pugi::xml_node parent, const std::string& name,
                             std::initializer_list<std::string_view> order) {
    // Children whose names are not in `order` rank -1 and are passed over. Example: calcPr goes
    // after sheets and before an unlisted extLst. When no child ranks before the new one, it is
    // prepended. `name` comes without a prefix.
    const std::string prefix = PrefixOf(parent);
    auto rank = [&](std::string_view local) {
        int i = 0;
        for (std::string_view o : order) {
            if (o == local) return i;
            ++i;
        }
        return -1;
    };
    const int mine = rank(name);
    pugi::xml_node after;
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const int r = rank(Local(n.name()));
        if (r >= 0 && r < mine) after = n;
    }
    const std::string full = prefix + name;
    return after ? parent.insert_child_after(full.c_str(), after)
                 : parent.prepend_child(full.c_str());
}

std::string Serialize(const pugi::xml_document& doc) {
    std::ostringstream out;
    // format_no_declaration only stops a default declaration being added; one kept from parsing is
    // still written.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

class StringWriter : public pugi::xml_writer {
  public:
    void write(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
    std::string text;
};

// A node as Serialize writes it within its document.
void Print(pugi::xml_node node, std::string& out) {
    StringWriter writer;
    node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    out += writer.text;
}

// An element's start tag, as Serialize writes it when the element has children.
void PrintStartTag(pugi::xml_node element, std::string& out) {
    // Copying only the name and attributes into a scratch document gives a childless element that
    // prints self-closing. Its "/>" (and any space before it) is then cut and replaced by ">".
    // Example: `<x:sheetData/>` becomes `<x:sheetData>`.
    pugi::xml_document scratch;
    pugi::xml_node copy = scratch.append_child(element.name());
    for (pugi::xml_attribute a : element.attributes()) copy.append_copy(a);
    std::string tag;
    Print(copy, tag);
    if (tag.size() >= 2 && tag.compare(tag.size() - 2, 2, "/>") == 0) {
        tag.resize(tag.size() - 2);
        while (!tag.empty() && tag.back() == ' ') tag.pop_back();
        tag += '>';
    }
    out += tag;
}

// Rows are kept deflated in blocks of this many row numbers.
constexpr std::int32_t kRowsPerBlock = 512;

// A part's path from a relationship's target, relative to the part's folder.
std::string ResolveTarget(const std::string& sourcePart, const std::string& target) {
    // A leading '/' makes the target relative to the package root. Otherwise it is joined to the
    // source part's folder, where ".." drops a folder and "." or empty pieces are skipped.
    // Example: from "xl/workbook.xml", "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml",
    // and "../customXml/item1.xml" gives "customXml/item1.xml". For source "", rfind's npos + 1 is
    // 0, so the base is empty.
    if (!target.empty() && target[0] == '/') return target.substr(1);
    std::string base = sourcePart.substr(0, sourcePart.rfind('/') + 1);
    std::vector<std::string> parts;
    std::string joined = base + target;
    std::size_t start = 0;
    // `<=` lets the piece after the last slash be handled too; min() maps find's npos to the end
    // of the text.
    while (start <= joined.size()) {
        const std::size_t slash = std::min(joined.find('/', start), joined.size());
        const std::string piece = joined.substr(start, slash - start);
        if (piece == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = slash + 1;
    }
    std::string path;
    for (const std::string& p : parts) path += (path.empty() ? "" : "/") + p;
    return path;
}

// Example: "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and "book.xml" gives
// "_rels/book.xml.rels".
std::string RelsPathOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
    return folder + "_rels/" + name + ".rels";
}

// The column of a cell reference ("B7": 2). A sheet ends at column XFD, so
// more than three letters are no column of it: they count as past the last,
// before the arithmetic could overflow.
std::int32_t ColumnOfRef(const char* ref) {
    // Only leading capital letters count, so the row digits end the loop. Example: "AA1" is 1·26 +
    // 1 = 27, and "XFD" is 24·676 + 6·26 + 4 = 16384. A reference with no leading capital gives 0.
    constexpr int kMaxLetters = 3;
    constexpr std::int32_t kPastLastColumn = 16385;
    std::int32_t column = 0;
    int letters = 0;
    for (const char* p = ref; *p >= 'A' && *p <= 'Z'; ++p) {
        if (++letters > kMaxLetters) return kPastLastColumn;
        column = column * 26 + (*p - 'A' + 1);
    }
    return column;
}

std::string Narrow(std::wstring_view text) {
    return WideToUtf8(text);
}

std::string RefOf(CellPosition cell) {
    return Narrow(FormatCellAddress(cell));
}

// Characters XML cannot carry are written as the file format escapes them
// (_xHHHH_), and a literal "_x" that would read as such an escape is escaped.
// A carriage return is escaped too: every XML reader turns a raw one into a
// line feed, so the cell would read back changed.
std::string EscapeCellText(std::wstring_view text) {
    // Example: a carriage return becomes "_x000D_". For a literal "_x0041_", only its underscore
    // is escaped, as "_x005F_", followed by "x0041_". UnescapeCellText then turns "_x005F_" back
    // into '_' and resumes at the 'x', giving "_x0041_" again.
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        const bool control = (c < 0x20 && c != L'\t' && c != L'\n') || c == 0xFFFE || c == 0xFFFF;
        bool literalEscape = false;
        if (c == L'_' && i + 6 < text.size() + 0 && text[i + 1] == L'x' && text[i + 6] == L'_') {
            literalEscape = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                                        text.begin() + static_cast<std::ptrdiff_t>(i) + 6,
                                        [](wchar_t h) { return std::iswxdigit(h); });
        }
        if (control || literalEscape) {
            wchar_t buffer[16];
            std::swprintf(buffer, 16, L"_x%04X_", static_cast<unsigned>(c));
            out += buffer;
        } else {
            out += c;
        }
    }
    return Narrow(out);
}

// Any `_x` with four hex digits (either case) and a closing `_` becomes one character; the loop
// then resumes after the closing `_`, so decoded text is never decoded twice.
std::wstring UnescapeCellText(const std::string& utf8) {
    const std::wstring text = W(utf8);
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'_' && i + 6 < text.size() && text[i + 1] == L'x' && text[i + 6] == L'_' &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                        text.begin() + static_cast<std::ptrdiff_t>(i) + 6,
                        [](wchar_t h) { return std::iswxdigit(h); })) {
            out += static_cast<wchar_t>(std::wcstoul(text.substr(i + 2, 4).c_str(), nullptr, 16));
            i += 6;
        } else {
            out += text[i];
        }
    }
    return out;
}

// All text of a string item, its phonetic runs left out.
std::string ItemText(pugi::xml_node item) {
    // Only direct `<t>` children and the `<t>` of each rich run `<r>` are read; phonetic `<rPh>`
    // items match neither name.
    std::string text;
    for (pugi::xml_node n = item.first_child(); n; n = n.next_sibling()) {
        const std::string_view name = Local(n.name());
        if (name == "t") {
            text += n.text().get();
        } else if (name == "r") {
            if (pugi::xml_node t = Child(n, "t")) text += t.text().get();
        }
    }
    return text;
}

// Case is folded per character with towlower, so "Sheet1" and "SHEET1" match; names of different
// lengths never do.
bool SameName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    }
    return true;
}

struct Sheet {
    std::wstring name;
    std::string part;
    int tabIndex = 0;  // among all sheets, chart sheets included
    bool loaded = false;
    // The sheet's part is written by the next Save, which clears this flag again.
    bool dirty = false;
    // This is set once per workbook object and never reset by Save, so results are dropped at most
    // once per sheet.
    bool resultsDropped = false;
    pugi::xml_document doc;
    // Both `sheetData` and the nodes in `rows` live inside `doc` and stay valid only as long as it
    // does.
    pugi::xml_node sheetData;
    std::map<std::int32_t, pugi::xml_node> rows;
    // The rows' part of the sheet's XML, deflated by block of row numbers and
    // kept from save to save: a save deflates only the blocks whose rows
    // changed (a record's row, the next one), whatever the sheet's size.
    // Only for a sheet whose sheetData holds nothing but rows in order.
    bool inBlocks = false;
    // Example: row 1000 is in block 1, which holds rows 512 to 1023.
    std::map<std::int32_t, DeflatedPiece> blocks;  // by row / kRowsPerBlock
    // Erasing the block makes the next Save print and deflate those rows anew. Any edit to a row
    // that skips this would be saved from the stale block.
    void RowChanged(std::int32_t row) { blocks.erase(row / kRowsPerBlock); }
};

class PackageWorkbook : public Workbook {
  public:
    // The stamp is taken before the parts are read, so ChangedOnDisk compares against the file as
    // opened. LoadWorkbookPart throws WorkbookError for a file it cannot use.
    explicit PackageWorkbook(const std::string& path) : path_(path), package_(path) {
        stamp_ = StampOf(path);
        LoadWorkbookPart();
    }

    const std::string& Path() const override { return path_; }

    // These are in workbook order and include only sheets with a worksheet relationship, so
    // indexes here are not tab positions.
    std::vector<std::wstring> SheetNames() const override {
        std::vector<std::wstring> names;
        for (const auto& s : sheets_) names.push_back(s->name);
        return names;
    }

    int FindSheet(std::wstring_view name) const override {
        for (std::size_t i = 0; i < sheets_.size(); ++i) {
            if (SameName(sheets_[i]->name, name)) return static_cast<int>(i);
        }
        return -1;
    }

    // activeTab_ is a position among all sheets. When it names a sheet that is not here, such as a
    // chart sheet, or is out of range, the first worksheet is reported.
    int ActiveSheet() const override {
        for (std::size_t i = 0; i < sheets_.size(); ++i) {
            if (sheets_[i]->tabIndex == activeTab_) return static_cast<int>(i);
        }
        return sheets_.empty() ? -1 : 0;
    }

    // `old` must be read before activeTab_ changes, since ActiveSheet derives it from activeTab_.
    // Selecting the tabs afterwards may parse both sheets.
    void ActivateSheet(int sheet) override {
        Sheet& target = SheetAt(sheet);
        if (target.tabIndex == activeTab_) return;
        const int old = ActiveSheet();
        pugi::xml_node bookViews = Child(workbookRoot(), "bookViews");
        if (!bookViews) {
            bookViews = InsertOrdered(
                workbookRoot(), "bookViews",
                {"fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews"});
        }
        pugi::xml_node view = Child(bookViews, "workbookView");
        if (!view) view = bookViews.append_child((PrefixOf(bookViews) + "workbookView").c_str());
        // The attribute holds the tab position, not the worksheet index. Example: with a chart
        // sheet at tab 0, worksheet 0 is written as activeTab "1".
        SetAttribute(view, "activeTab", std::to_string(target.tabIndex));
        activeTab_ = target.tabIndex;
        workbookDirty_ = true;
        if (old >= 0) SetTabSelected(SheetAt(old), false);
        SetTabSelected(target, true);
    }

    CellPosition ActiveCell(int sheet) const override {
        // A sheet is parsed on first use, reading included.
        auto* self = const_cast<PackageWorkbook*>(this);
        // create is false, so reading never adds a sheetViews or a selection to the sheet.
        pugi::xml_node selection = self->ActiveSelection(self->Loaded(sheet), false);
        if (selection) {
            if (auto cell = ParseCellAddress(W(selection.attribute("activeCell").value()))) {
                return *cell;
            }
        }
        return CellPosition{};
    }

    // The selection becomes the one cell. activeCellId is removed because it counts ranges within
    // sqref, which now holds only one. An unchanged selection leaves the sheet clean.
    void SelectCell(int sheet, CellPosition cell) override {
        Sheet& s = Loaded(sheet);
        pugi::xml_node selection = ActiveSelection(s, true);
        const std::string ref = RefOf(cell);
        if (std::string_view(selection.attribute("activeCell").value()) == ref &&
            std::string_view(selection.attribute("sqref").value()) == ref) {
            return;
        }
        SetAttribute(selection, "activeCell", ref);
        selection.remove_attribute("activeCellId");
        SetAttribute(selection, "sqref", ref);
        // RowChanged is not needed: the selection lives in the part's head, which Save prints
        // again on every save.
        s.dirty = true;
    }

    // This casts away const because the sheet and the shared strings are parsed lazily. A missing
    // cell, or one with no `<v>`, such as a formula whose result was dropped, keeps the
    // default-constructed value.
    CellValue GetCell(int sheet, CellPosition cell) const override {
        auto* self = const_cast<PackageWorkbook*>(this);
        Sheet& s = self->Loaded(sheet);
        CellValue value;
        pugi::xml_node c = self->FindCell(s, cell, false);
        if (!c) return value;
        const std::string_view type = c.attribute("t").value();
        pugi::xml_node v = Child(c, "v");
        // Inline strings are checked before the `<v>` test because they carry their text in
        // `<is>`, not `<v>`.
        if (type == "inlineStr") {
            value.kind = CellKind::Text;
            value.text = UnescapeCellText(ItemText(Child(c, "is")));
        } else if (!v) {
            return value;
        } else if (type == "s") {
            value.kind = CellKind::Text;
            // A non-numeric index reads as -1, and SharedString gives empty text for that or any
            // index out of range.
            value.text = self->SharedString(v.text().as_int(-1));
        } else if (type == "str") {
            value.kind = CellKind::Text;
            value.text = UnescapeCellText(v.text().get());
        } else if (type == "b") {
            value.kind = CellKind::Boolean;
            // Only "1" counts as true; any other text is false.
            value.number = std::string_view(v.text().get()) == "1" ? 1.0 : 0.0;
        } else if (type == "e") {
            value.kind = CellKind::Error;
            value.text = W(v.text().get());
        } else {
            // A missing type, or any type not tested above, is read as a number; text that
            // ReadsAsNumber refuses leaves the value default.
            double number = 0.0;
            if (ReadsAsNumber(W(v.text().get()), &number)) {
                value.kind = CellKind::Number;
                value.number = number;
            }
        }
        return value;
    }

    void SetCellText(int sheet, CellPosition cell, std::wstring_view text) override {
        // Empty text for a cell with nothing in it returns before any row or cell is created or
        // the sheet marked dirty.
        if (text.empty() && !HoldsValue(Loaded(sheet), cell)) return;  // nothing to clear
        const CellText meaning = ReadCellText(text, dateSystem_);
        if (meaning.meaning != TextMeaning::Text) {
            SetCellNumber(sheet, cell, meaning.value);
            // A date or time typed into a cell of the General format is
            // shown as one, as a spreadsheet program does.
            if (meaning.meaning != TextMeaning::Number && NumberFormat(sheet, cell) == kGeneral)
                SetNumberFormat(sheet, cell, FormatCodeFor(meaning));
            return;
        }
        // With empty text the cell is only cleared, never created. The earlier return means it
        // exists whenever the text is empty.
        pugi::xml_node c = Cleared(sheet, cell, !text.empty());
        if (text.empty()) return;
        // The text goes inline into the cell; the shared strings part is only read, never written.
        c.append_attribute("t") = "inlineStr";
        const std::string prefix = PrefixOf(c);
        pugi::xml_node t =
            c.append_child((prefix + "is").c_str()).append_child((prefix + "t").c_str());
        const std::string escaped = EscapeCellText(text);
        // The test runs on the escaped text, so an escaped carriage return at either end
        // ("_x000D_") does not count. A raw tab, line feed or space does.
        if (!escaped.empty() && (std::isspace(static_cast<unsigned char>(escaped.front())) ||
                                 std::isspace(static_cast<unsigned char>(escaped.back())))) {
            t.append_attribute("xml:space") = "preserve";
        }
        t.text().set(escaped.c_str());
    }

    // to_chars writes the shortest text that reads back as the same double, e.g. 0.1 as "0.1" and
    // 45999.0 as "45999"; on failure "0" is written.
    void SetCellNumber(int sheet, CellPosition cell, double value) override {
        pugi::xml_node c = Cleared(sheet, cell, true);
        char buffer[32];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        const std::string digits = ec == std::errc() ? std::string(buffer, end) : std::string("0");
        c.append_child((PrefixOf(c) + "v").c_str()).text().set(digits.c_str());
    }

    // A missing cell reads as style 0. Example: an xf with numFmtId 14 gives "mm-dd-yy", unless
    // the workbook's numFmts defines id 14 itself.
    std::string NumberFormat(int sheet, CellPosition cell) const override {
        auto* self = const_cast<PackageWorkbook*>(this);
        pugi::xml_node c = self->FindCell(self->Loaded(sheet), cell, false);
        if (!self->LoadStyles()) return kGeneral;
        const int style = self->StyleOf(c);
        if (style < 0) return kGeneral;
        return self->FormatCode(
            cellFormats_[static_cast<std::size_t>(style)].attribute("numFmtId").as_int(0));
    }

    // The cell is created when absent. The sheet is marked dirty, and its row block is dropped,
    // only when Format actually changed the cell's style index.
    void SetNumberFormat(int sheet, CellPosition cell, std::string_view code) override {
        if (code.empty() || !LoadStyles()) return;
        Sheet& s = Loaded(sheet);
        pugi::xml_node c = FindCell(s, cell, true);
        const std::string before = c.attribute("s").value();
        Format(c, std::string(code));
        if (before != c.attribute("s").value()) {
            s.dirty = true;
            s.RowChanged(cell.row);
        }
    }

    bool HasUnsavedChanges() const override {
        if (workbookDirty_ || calcChainRemoved_ || stylesDirty_) return true;
        return std::any_of(sheets_.begin(), sheets_.end(), [](const auto& s) { return s->dirty; });
    }

    // The lock check runs before anything is written, so a refusal leaves every flag set and the
    // next Save tries again. Dirty sheets not kept in blocks are serialized whole. Sheets in
    // blocks give a head piece, one piece per block of rows, and a tail piece.
    void Save() override {
        if (!HasUnsavedChanges()) return;
        RefuseWhenOpenElsewhere();
        std::map<std::string, std::string> replaced;
        std::map<std::string, bool> removed;
        std::map<std::string, DeflatedPart> deflated;
        // The heads and tails are held through unique_ptr so the raw pointers in `part.pieces`
        // stay valid while the vector grows, until package_.Save returns.
        std::vector<std::unique_ptr<DeflatedPiece>> ends;  // heads and tails
        for (const auto& s : sheets_) {
            if (!s->dirty) continue;
            if (!s->inBlocks) {
                replaced[s->part] = Serialize(s->doc);
                continue;
            }
            DeflatedPart& part = deflated[s->part];
            const Sheet* sheet = s.get();
            // The lambda holds only a pointer to the sheet, which sheets_ owns, and serializes its
            // whole document when called.
            part.plain = [sheet] { return Serialize(sheet->doc); };
            std::string head, tail;
            SplitAroundRows(*s, head, tail);
            ends.push_back(std::make_unique<DeflatedPiece>(DeflatePiece(head, false)));
            part.pieces.push_back(ends.back().get());
            // Example: rows 3, 600, 700 and 1100 make block 0 = {3}; lower_bound(512) stops at
            // 600, so block 1 = {600, 700}; lower_bound(1024) gives 1100 for block 2. Only blocks
            // missing from s->blocks are printed and deflated again.
            for (auto row = s->rows.begin(); row != s->rows.end();) {
                const std::int32_t block = row->first / kRowsPerBlock;
                auto next = s->rows.lower_bound((block + 1) * kRowsPerBlock);
                auto kept = s->blocks.find(block);
                if (kept == s->blocks.end()) {
                    std::string xml;
                    for (auto r = row; r != next; ++r) Print(r->second, xml);
                    // The new piece is kept in s->blocks, so later saves reuse it until RowChanged
                    // or DropFormulaResults erases it.
                    kept = s->blocks.emplace(block, DeflatePiece(xml, false)).first;
                }
                part.pieces.push_back(&kept->second);
                row = next;
            }
            ends.push_back(std::make_unique<DeflatedPiece>(DeflatePiece(tail, true)));
            part.pieces.push_back(ends.back().get());
        }
        if (workbookDirty_) replaced[workbookPart_] = Serialize(workbookDoc_);
        if (stylesDirty_) replaced[stylesPart_] = Serialize(stylesDoc_);
        // The calc chain part is dropped. The workbook relationships and content types, both
        // edited by FormulaRemoved, are written with it.
        if (calcChainRemoved_) {
            removed[calcChainPart_] = true;
            replaced[RelsPathOf(workbookPart_)] = Serialize(workbookRelsDoc_);
            replaced["[Content_Types].xml"] = Serialize(contentTypesDoc_);
        }
        package_.Save(replaced, removed, deflated);
        // calcFlagged_ and each sheet's resultsDropped are not reset, so recalculation is flagged
        // and results dropped only once per workbook object. calcChainPart_ is cleared so
        // FormulaRemoved never acts on a part that is gone. The new stamp keeps this save from
        // reading as an outside change.
        for (const auto& s : sheets_) s->dirty = false;
        workbookDirty_ = false;
        stylesDirty_ = false;
        if (calcChainRemoved_) calcChainPart_.clear();
        calcChainRemoved_ = false;
        stamp_ = StampOf(path_);
    }

    bool ChangedOnDisk() const override { return !(StampOf(path_) == stamp_); }

  private:
    pugi::xml_node workbookRoot() { return workbookDoc_.document_element(); }

    // An existing attribute keeps its position and only gets the new value.
    static void SetAttribute(pugi::xml_node node, const char* name, const std::string& value) {
        pugi::xml_attribute a = node.attribute(name);
        if (!a) a = node.append_attribute(name);
        a.set_value(value.c_str());
    }

    // A missing part and a part pugixml cannot parse both throw WorkbookError; the parser's
    // description is quoted in the message.
    pugi::xml_document ParsePart(const std::string& part) {
        pugi::xml_document doc;
        const auto bytes = package_.Read(part);
        if (!bytes) {
            throw WorkbookError(L"The workbook " + W(path_) + L" has no part " + W(part) + L".");
        }
        const pugi::xml_parse_result result =
            doc.load_buffer(bytes->data(), bytes->size(), kParseOptions, pugi::encoding_auto);
        if (!result) {
            throw WorkbookError(L"The part " + W(part) + L" of the workbook " + W(path_) +
                                L" is damaged (" + W(result.description()) + L").");
        }
        return doc;
    }

    // The order matters: a binary workbook and a zip without package relationships are refused
    // before any part is parsed.
    void LoadWorkbookPart() {
        if (package_.Has("xl/workbook.bin")) {
            throw WorkbookError(L"The workbook " + W(path_) +
                                L" is a binary workbook (.xlsb), which the station cannot write. "
                                L"Save it as .xlsx.");
        }
        // A zip of something else (an OpenDocument file, an archive): no package
        // relationships, so no workbook.
        if (!package_.Has("_rels/.rels")) {
            throw WorkbookError(L"The file " + W(path_) + L" is not a workbook (.xlsx or .xlsm).");
        }
        const pugi::xml_document rootRels = ParsePart("_rels/.rels");
        for (pugi::xml_node r : rootRels.document_element().children()) {
            if (std::string_view(r.attribute("Type").value()) == kOfficeDocumentType) {
                // Root relationships resolve against the package root; when several are of the
                // office document type, the last one wins.
                workbookPart_ = ResolveTarget("", r.attribute("Target").value());
            }
        }
        if (workbookPart_.empty() || !package_.Has(workbookPart_)) {
            throw WorkbookError(L"The file " + W(path_) + L" is not a workbook (.xlsx or .xlsm).");
        }
        workbookDoc_ = ParsePart(workbookPart_);
        // ParsePart throws when the workbook has no relationships part.
        workbookRelsDoc_ = ParsePart(RelsPathOf(workbookPart_));
        std::map<std::string, std::string> targets;  // relationship id -> part
        for (pugi::xml_node r : workbookRelsDoc_.document_element().children()) {
            const std::string_view type = r.attribute("Type").value();
            const std::string part = ResolveTarget(workbookPart_, r.attribute("Target").value());
            // Only worksheet relationships are indexed by Id; sheets pointing anywhere else are
            // skipped below.
            if (type == kWorksheetType) targets[r.attribute("Id").value()] = part;
            if (type == kSharedStringsType) sharedStringsPart_ = part;
            if (type == kCalcChainType) calcChainPart_ = part;
            if (type == kStylesType) stylesPart_ = part;
        }
        // `tab` counts every `sheet` element, kept or skipped, so tabIndex matches activeTab's
        // count over all sheets.
        int tab = 0;
        for (pugi::xml_node s : Child(workbookRoot(), "sheets").children()) {
            if (Local(s.name()) != "sheet") continue;
            // The relationship id defaults to "r:id". An attribute with a local name of "id" under
            // any other prefix, such as "rel:id", replaces it.
            const char* id = s.attribute("r:id").value();
            for (pugi::xml_attribute a : s.attributes()) {
                if (Local(a.name()) == "id" && std::string_view(a.name()) != "sheetId")
                    id = a.value();
            }
            auto it = targets.find(id);
            if (it != targets.end()) {
                auto sheet = std::make_unique<Sheet>();
                sheet->name = W(s.attribute("name").value());
                sheet->part = it->second;
                sheet->tabIndex = tab;
                sheets_.push_back(std::move(sheet));
            }
            ++tab;
        }
        const std::string_view date1904 =
            Child(workbookRoot(), "workbookPr").attribute("date1904").value();
        // Only "1" and "true" select the 1904 system; any other value, or none, keeps 1900.
        if (date1904 == "1" || date1904 == "true") dateSystem_ = DateSystem::From1904;
        if (pugi::xml_node view = Child(Child(workbookRoot(), "bookViews"), "workbookView")) {
            activeTab_ = view.attribute("activeTab").as_int(0);
        }
        // A save writes each changed part once: a worksheet whose part is
        // another sheet's, or one the engine keeps for the workbook itself,
        // would have one of the two writes lose the other's cells.
        std::set<std::string> taken = {workbookPart_,      RelsPathOf(workbookPart_),
                                       "_rels/.rels",      "[Content_Types].xml",
                                       sharedStringsPart_, calcChainPart_,
                                       stylesPart_};
        // A sheet part that already appears in `taken`, whether another sheet's or one listed
        // above, throws.
        for (const auto& sheet : sheets_) {
            if (!taken.insert(sheet->part).second) {
                throw WorkbookError(L"The workbook " + W(path_) + L" is damaged: its sheet " +
                                    sheet->name + L" has no part of its own (" + W(sheet->part) +
                                    L").");
            }
        }
    }

    // The sheet's XML before its rows (up to sheetData's start tag) and after
    // them, as Serialize writes them.
    static void SplitAroundRows(const Sheet& s, std::string& head, std::string& tail) {
        // The head is made of the nodes before the root (such as the declaration), the root's
        // start tag, the root's children before sheetData, and sheetData's start tag. The tail is
        // sheetData's end tag, its later siblings, the root's end tag and anything after the root.
        const pugi::xml_node root = s.doc.document_element();
        for (pugi::xml_node n = s.doc.first_child(); n && n != root; n = n.next_sibling())
            Print(n, head);
        PrintStartTag(root, head);
        for (pugi::xml_node n = root.first_child(); n && n != s.sheetData; n = n.next_sibling())
            Print(n, head);
        PrintStartTag(s.sheetData, head);
        tail = std::string("</") + s.sheetData.name() + ">";
        for (pugi::xml_node n = s.sheetData.next_sibling(); n; n = n.next_sibling()) Print(n, tail);
        tail += std::string("</") + root.name() + ">";
        for (pugi::xml_node n = root.next_sibling(); n; n = n.next_sibling()) Print(n, tail);
    }

    Sheet& SheetAt(int sheet) const {
        if (sheet < 0 || static_cast<std::size_t>(sheet) >= sheets_.size()) {
            throw WorkbookError(L"The workbook " + W(path_) + L" has no such sheet.");
        }
        return *sheets_[static_cast<std::size_t>(sheet)];
    }

    // The sheet's XML, parsed once, with every row and cell given its
    // position and the rows indexed by number.
    Sheet& Loaded(int sheet) {
        // Rows without `r` take the previous row's number plus one; cells without `r` take the
        // previous cell's column plus one, written back as a reference. Example: rows r="3", then
        // two unnumbered rows, become 3, 4 and 5. A cell "B2" followed by an unnamed cell gives
        // "C2".
        Sheet& s = SheetAt(sheet);
        if (s.loaded) return s;
        s.doc = ParsePart(s.part);
        pugi::xml_node root = s.doc.document_element();
        s.sheetData = Child(root, "sheetData");
        if (!s.sheetData) {
            s.sheetData = InsertOrdered(
                root, "sheetData",
                {"sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData"});
        }
        std::int32_t rowNumber = 0;
        // Blocks of rows only where the rows alone make up sheetData, in order.
        s.inBlocks = s.sheetData.parent() == root;
        for (pugi::xml_node row = s.sheetData.first_child(); row; row = row.next_sibling()) {
            // Any node in sheetData other than a row element turns blocks off, since a block
            // prints only the rows.
            if (row.type() != pugi::node_element || Local(row.name()) != "row") {
                s.inBlocks = false;
                continue;
            }
            // A row numbered no higher than the one before turns blocks off: blocks print rows in
            // number order, which would then differ from the document's.
            if (row.attribute("r") && row.attribute("r").as_int() <= rowNumber) s.inBlocks = false;
            // A row past the sheet's last (a hand-made part) is never addressed;
            // the rows after it without a position stay past it, and counting
            // on from it cannot overflow.
            if (row.attribute("r")) {
                // Counting stops once rowNumber passes kMaxRows, so it stays at most kMaxRows + 1.
                rowNumber = row.attribute("r").as_int();
            } else if (rowNumber <= kMaxRows) {
                ++rowNumber;
            }
            if (!row.attribute("r")) row.append_attribute("r") = rowNumber;
            // A later row with a number already seen replaces the earlier one in `rows`; only the
            // last of them is addressed.
            if (rowNumber < 1 || s.rows.count(rowNumber) != 0) s.inBlocks = false;
            s.rows[rowNumber] = row;
            std::int32_t column = 0;
            for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
                if (Local(c.name()) != "c") continue;
                if (c.attribute("r")) {
                    column = ColumnOfRef(c.attribute("r").value());
                } else {
                    ++column;
                    c.append_attribute("r") = RefOf({rowNumber, column}).c_str();
                }
            }
        }
        s.loaded = true;
        return s;
    }

    // A new row goes before the first row with a higher number, keeping the document in row order.
    // Cells are scanned in order up to the first with a higher column, and a new cell is inserted
    // before it. Example: for B1 in a row holding A1 and C1, `before` is C1.
    pugi::xml_node FindCell(Sheet& s, CellPosition cell, bool create) {
        auto rowIt = s.rows.find(cell.row);
        pugi::xml_node row;
        if (rowIt != s.rows.end()) {
            row = rowIt->second;
        } else {
            if (!create) return {};
            const std::string name = PrefixOf(s.sheetData) + "row";
            auto next = s.rows.upper_bound(cell.row);
            row = next == s.rows.end()
                      ? s.sheetData.append_child(name.c_str())
                      : s.sheetData.insert_child_before(name.c_str(), next->second);
            // The row and cell references are written at once, so Loaded's numbering and the
            // blocks see them.
            row.append_attribute("r") = cell.row;
            s.rows[cell.row] = row;
            s.RowChanged(cell.row);
        }
        pugi::xml_node before;
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
            if (Local(c.name()) != "c") continue;
            const std::int32_t column = ColumnOfRef(c.attribute("r").value());
            if (column == cell.column) return c;
            if (column > cell.column) {
                before = c;
                break;
            }
        }
        if (!create) return {};
        s.RowChanged(cell.row);
        row.remove_attribute("spans");  // optional; would be stale
        const std::string name = PrefixOf(row.empty() ? s.sheetData : row) + "c";
        pugi::xml_node c =
            before ? row.insert_child_before(name.c_str(), before) : row.append_child(name.c_str());
        c.append_attribute("r") = RefOf(cell).c_str();
        // The cell is added to the dimension reference; nothing else in the sheet is told about
        // the new cell.
        GrowDimension(s, cell);
        return c;
    }

    bool HoldsValue(Sheet& s, CellPosition cell) {
        pugi::xml_node c = FindCell(s, cell, false);
        // A cell with only a style holds no value, so an empty write to it returns early in
        // SetCellText.
        return c && (c.attribute("t") || Child(c, "v") || Child(c, "f") || Child(c, "is"));
    }

    // The cell with its value, type and formula gone, its style kept.
    pugi::xml_node Cleared(int sheet, CellPosition cell, bool create) {
        Sheet& s = Loaded(sheet);
        pugi::xml_node c = FindCell(s, cell, create);
        if (!c) return c;
        // Whatever is done to the cell from here on goes into the next save.
        s.RowChanged(cell.row);
        // `next` is taken before remove_child, which unlinks `n` from its siblings.
        for (pugi::xml_node n = c.first_child(); n;) {
            pugi::xml_node next = n.next_sibling();
            const std::string_view name = Local(n.name());
            // Each formula removed reaches FormulaRemoved, which acts only on the first.
            if (name == "f") FormulaRemoved();
            if (name == "f" || name == "v" || name == "is") c.remove_child(n);
            n = next;
        }
        c.remove_attribute("t");
        c.remove_attribute("vm");
        c.remove_attribute("cm");
        s.dirty = true;
        CellsChanged();
        DropFormulaResults(s);
        return c;
    }

    // Example: "A1:C5" with cell E2 gives "A1:E5", and a single "B2" with cell A7 gives "A2:B7". A
    // missing dimension, or one that cannot be parsed, is left as it is.
    void GrowDimension(Sheet& s, CellPosition cell) {
        pugi::xml_node dimension = Child(s.doc.document_element(), "dimension");
        if (!dimension) return;
        const std::wstring ref = W(dimension.attribute("ref").value());
        const std::size_t colon = ref.find(L':');
        auto first = ParseCellAddress(ref.substr(0, colon));
        auto last = colon == std::wstring::npos ? first : ParseCellAddress(ref.substr(colon + 1));
        if (!first || !last) return;
        CellPosition from{std::min(first->row, cell.row), std::min(first->column, cell.column)};
        CellPosition to{std::max(last->row, cell.row), std::max(last->column, cell.column)};
        SetAttribute(dimension, "ref", RefOf(from) + ":" + RefOf(to));
    }

    // Formulas elsewhere may depend on the cells: a spreadsheet program
    // recalculates them when it opens the workbook.
    void CellsChanged() {
        // This runs once per workbook object. When fullCalcOnLoad is already "1", the workbook
        // part is not marked dirty.
        if (calcFlagged_) return;
        calcFlagged_ = true;
        pugi::xml_node calcPr = Child(workbookRoot(), "calcPr");
        if (std::string_view(calcPr.attribute("fullCalcOnLoad").value()) == "1") return;
        if (!calcPr) {
            calcPr = InsertOrdered(
                workbookRoot(), "calcPr",
                {"fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews",
                 "sheets", "functionGroups", "externalReferences", "definedNames", "calcPr"});
        }
        SetAttribute(calcPr, "fullCalcOnLoad", "1");
        workbookDirty_ = true;
    }

    // The sheet's formulas lose their last results, so that a program that
    // trusts stored results (LibreOffice by default) calculates them anew.
    static void DropFormulaResults(Sheet& s) {
        // Every block is dropped, since any row may hold a formula. From here on GetCell reads
        // those formula cells as empty.
        if (s.resultsDropped) return;
        s.resultsDropped = true;
        s.blocks.clear();
        for (auto& [number, row] : s.rows) {
            for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
                if (!Child(c, "f")) continue;
                if (pugi::xml_node v = Child(c, "v")) c.remove_child(v);
            }
        }
    }

    // A formula written over: the calculation chain would name a cell without
    // one, which spreadsheet programs take for damage. It is rebuilt on open.
    void FormulaRemoved() {
        // This acts only once, and only when the workbook has a calc chain. Here the relationship
        // and content-type entries are edited; Save removes the part itself.
        if (calcChainPart_.empty() || calcChainRemoved_) return;
        calcChainRemoved_ = true;
        pugi::xml_node rels = workbookRelsDoc_.document_element();
        for (pugi::xml_node r = rels.first_child(); r;) {
            pugi::xml_node next = r.next_sibling();
            if (std::string_view(r.attribute("Type").value()) == kCalcChainType)
                rels.remove_child(r);
            r = next;
        }
        // The content types part is parsed only here, the first time a formula is removed.
        contentTypesDoc_ = ParsePart("[Content_Types].xml");
        pugi::xml_node types = contentTypesDoc_.document_element();
        const std::string partName = "/" + calcChainPart_;
        for (pugi::xml_node o = types.first_child(); o;) {
            pugi::xml_node next = o.next_sibling();
            // Content-type part names are absolute, hence the leading "/" on `partName`.
            if (partName == o.attribute("PartName").value()) types.remove_child(o);
            o = next;
        }
    }

    void SetTabSelected(Sheet& s, bool selected) {
        // The sheet's index is looked up by address, so Loaded can parse it before its view is
        // read.
        Loaded(static_cast<int>(std::find_if(sheets_.begin(), sheets_.end(),
                                             [&](const auto& p) { return p.get() == &s; }) -
                                sheets_.begin()));
        // Only the first sheetView is touched; a sheet without one is left unchanged.
        pugi::xml_node view = Child(Child(s.doc.document_element(), "sheetViews"), "sheetView");
        if (!view) return;
        const bool is = view.attribute("tabSelected").as_bool(false);
        if (is == selected) return;
        if (selected) {
            SetAttribute(view, "tabSelected", "1");
        } else {
            view.remove_attribute("tabSelected");
        }
        s.dirty = true;
    }

    // The selection that holds the active cell: the one of the active pane.
    pugi::xml_node ActiveSelection(Sheet& s, bool create) {
        // Without a pane, the first selection is taken. With a pane, the selection whose pane
        // matches activePane is taken, and a missing pane attribute on either side counts as
        // "topLeft". A new selection follows the pane and names its pane unless that is topLeft.
        pugi::xml_node root = s.doc.document_element();
        pugi::xml_node views = Child(root, "sheetViews");
        if (!views) {
            if (!create) return {};
            views = InsertOrdered(root, "sheetViews", {"sheetPr", "dimension", "sheetViews"});
        }
        pugi::xml_node view = Child(views, "sheetView");
        if (!view) {
            if (!create) return {};
            view = views.append_child((PrefixOf(views) + "sheetView").c_str());
            view.append_attribute("workbookViewId") = 0;
        }
        pugi::xml_node pane = Child(view, "pane");
        const std::string activePane =
            pane ? (pane.attribute("activePane") ? pane.attribute("activePane").value() : "topLeft")
                 : "";
        for (pugi::xml_node sel = view.first_child(); sel; sel = sel.next_sibling()) {
            if (Local(sel.name()) != "selection") continue;
            const std::string p = sel.attribute("pane") ? sel.attribute("pane").value() : "topLeft";
            if (activePane.empty() || p == activePane) return sel;
        }
        if (!create) return {};
        pugi::xml_node sel = InsertOrdered(view, "selection", {"pane", "selection"});
        if (!activePane.empty() && activePane != "topLeft") {
            sel.append_attribute("pane") = activePane.c_str();
        }
        return sel;
    }

    // The cell's style index, or -1 when the styles do not have it.
    int StyleOf(pugi::xml_node c) {
        // A null cell, or a cell without `s`, reads as style 0.
        const int style = c ? c.attribute("s").as_int(0) : 0;
        if (style < 0 || static_cast<std::size_t>(style) >= cellFormats_.size()) return -1;
        return style;
    }

    // Gives the cell a style like its own with the number format `code`
    // (added to the workbook's formats once; records share the style).
    void Format(pugi::xml_node c, const std::string& code) {
        // derivedStyles_ means one new xf per (style, format id) pair. Example: every cell of
        // style 3 given "DD.MM.YYYY" (say id 164) shares a single copy, appended at the end of
        // cellXfs with its count updated.
        const int style = StyleOf(c);
        if (style < 0) return;
        const int id = code == kGeneral ? 0 : NumberFormatId(code);
        pugi::xml_node xf = cellFormats_[static_cast<std::size_t>(style)];
        if (xf.attribute("numFmtId").as_int(0) == id) return;
        const auto key = std::make_pair(style, id);
        auto found = derivedStyles_.find(key);
        if (found == derivedStyles_.end()) {
            pugi::xml_node copy = xf.parent().append_copy(xf);
            SetAttribute(copy, "numFmtId", std::to_string(id));
            SetAttribute(copy, "applyNumberFormat", "1");
            cellFormats_.push_back(copy);
            SetAttribute(xf.parent(), "count", std::to_string(cellFormats_.size()));
            stylesDirty_ = true;
            found = derivedStyles_.emplace(key, static_cast<int>(cellFormats_.size() - 1)).first;
        }
        SetAttribute(c, "s", std::to_string(found->second));
    }

    // The format code of number format `id`: the workbook's own, or one of
    // the built-in ones every spreadsheet program knows by number.
    std::string FormatCode(int id) {
        // The workbook's own numFmts are searched first, so a workbook that redefines a built-in
        // id wins. An id found in neither gives "".
        static const std::map<int, std::string> kBuiltIn = {
            {0, kGeneral},     {1, "0"},          {2, "0.00"},         {3, "#,##0"},
            {4, "#,##0.00"},   {9, "0%"},         {10, "0.00%"},       {11, "0.00E+00"},
            {12, "# ?/?"},     {13, "# ?\?/?\?"}, {14, "mm-dd-yy"},    {15, "d-mmm-yy"},
            {16, "d-mmm"},     {17, "mmm-yy"},    {18, "h:mm AM/PM"},  {19, "h:mm:ss AM/PM"},
            {20, "h:mm"},      {21, "h:mm:ss"},   {22, "m/d/yy h:mm"}, {45, "mm:ss"},
            {46, "[h]:mm:ss"}, {47, "mmss.0"},    {48, "##0.0E+0"},    {49, "@"},
        };
        for (pugi::xml_node f : Child(stylesDoc_.document_element(), "numFmts").children()) {
            if (f.type() == pugi::node_element && Local(f.name()) == "numFmt" &&
                f.attribute("numFmtId").as_int(-1) == id)
                return f.attribute("formatCode").value();
        }
        const auto builtIn = kBuiltIn.find(id);
        return builtIn == kBuiltIn.end() ? std::string() : builtIn->second;
    }

    // The styles part, parsed once; false when the workbook has none usable.
    bool LoadStyles() {
        // The part is parsed only on the first call; later calls answer from cellFormats_.
        if (stylesLoaded_) return !cellFormats_.empty();
        stylesLoaded_ = true;
        if (stylesPart_.empty() || !package_.Has(stylesPart_)) return false;
        stylesDoc_ = ParsePart(stylesPart_);
        for (pugi::xml_node xf : Child(stylesDoc_.document_element(), "cellXfs").children()) {
            if (xf.type() == pugi::node_element && Local(xf.name()) == "xf")
                cellFormats_.push_back(xf);
        }
        return !cellFormats_.empty();
    }

    // The id of the custom number format `code`, added when the workbook has
    // none like it (custom ids begin at 164).
    int NumberFormatId(const std::string& code) {
        // An existing format with the same code is reused. Otherwise the new id is one past the
        // highest custom id, and at least 164. Example: ids 164 and 170 give 171.
        constexpr int kFirstCustomId = 164;
        pugi::xml_node root = stylesDoc_.document_element();
        pugi::xml_node formats = Child(root, "numFmts");
        int next = kFirstCustomId;
        for (pugi::xml_node f : formats.children()) {
            if (f.type() != pugi::node_element || Local(f.name()) != "numFmt") continue;
            const int id = f.attribute("numFmtId").as_int(0);
            if (code == f.attribute("formatCode").value()) return id;
            next = std::max(next, id + 1);
        }
        // With only numFmts listed, no child ranks before it, so a new numFmts becomes the first
        // child of the styles root.
        if (!formats) formats = InsertOrdered(root, "numFmts", {"numFmts"});
        // A new one ends this search too: it is found on the next call.
        pugi::xml_node f = formats.append_child((PrefixOf(root) + "numFmt").c_str());
        f.append_attribute("numFmtId") = next;
        f.append_attribute("formatCode") = code.c_str();
        int count = 0;
        // count is recounted from the element children.
        for (pugi::xml_node n : formats.children()) count += n.type() == pugi::node_element;
        SetAttribute(formats, "count", std::to_string(count));
        return next;
    }

    // The shared strings are read once, and unescaped as they are read. A workbook without the
    // part gives empty text for every index.
    std::wstring SharedString(int index) {
        if (!sharedLoaded_) {
            sharedLoaded_ = true;
            if (!sharedStringsPart_.empty() && package_.Has(sharedStringsPart_)) {
                const pugi::xml_document doc = ParsePart(sharedStringsPart_);
                for (pugi::xml_node si : doc.document_element().children()) {
                    if (Local(si.name()) == "si") shared_.push_back(UnescapeCellText(ItemText(si)));
                }
            }
        }
        if (index < 0 || static_cast<std::size_t>(index) >= shared_.size()) return {};
        return shared_[static_cast<std::size_t>(index)];
    }

    // Replacing the file under a spreadsheet program that has it open would
    // lose either its changes or ours.
    void RefuseWhenOpenElsewhere() const {
        // Two lock-file names are checked beside the workbook. exists() reports errors through
        // `ec`, so a folder that cannot be read does not stop the save. Then a write lock over the
        // whole file is probed with F_GETLK; a file that cannot be opened skips that probe.
        const std::filesystem::path file(path_);
        const std::string name = file.filename().string();
        for (const std::string& lock : {".~lock." + name + "#", "~$" + name}) {
            const std::filesystem::path lockPath = file.parent_path() / lock;
            std::error_code ec;
            if (std::filesystem::exists(lockPath, ec)) {
                throw WorkbookError(L"The workbook " + W(path_) +
                                    L" is open in a spreadsheet program (lock file " +
                                    W(lockPath.string()) +
                                    L"); it is saved once that program has closed it. A lock "
                                    L"file left by a program that has ended may be deleted.");
            }
        }
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        // F_GETLK only reports a conflicting lock, with the holder's pid in l_pid; it takes no
        // lock itself, so a read-only descriptor is enough.
        const bool locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::close(fd);
        if (locked) {
            throw WorkbookError(L"The workbook " + W(path_) + L" is locked by another program (" +
                                L"process " + std::to_wstring(probe.l_pid) +
                                L"); it is saved once that program has let it go.");
        }
    }

    std::string path_;
    mutable ZipPackage package_;
    FileStamp stamp_;
    // This is the resolved part path, such as "xl/workbook.xml"; it is empty only until
    // LoadWorkbookPart finds it, or that throws.
    std::string workbookPart_;
    pugi::xml_document workbookDoc_;
    pugi::xml_document workbookRelsDoc_;
    // This holds content only after FormulaRemoved has parsed it.
    pugi::xml_document contentTypesDoc_;
    std::string sharedStringsPart_;
    // This is empty when the workbook has no calc chain, or once a save has removed it.
    std::string calcChainPart_;
    std::vector<std::unique_ptr<Sheet>> sheets_;
    std::vector<std::wstring> shared_;
    bool sharedLoaded_ = false;
    // This is a position among all sheets, chart sheets included, as in workbookView's activeTab.
    int activeTab_ = 0;
    bool workbookDirty_ = false;
    bool calcFlagged_ = false;
    bool calcChainRemoved_ = false;
    DateSystem dateSystem_ = DateSystem::From1900;
    std::string stylesPart_;
    pugi::xml_document stylesDoc_;
    bool stylesLoaded_ = false;
    bool stylesDirty_ = false;
    // These nodes live in stylesDoc_; an index into this vector is a cell's `s` value.
    std::vector<pugi::xml_node> cellFormats_;           // cellXfs, by index
    std::map<std::pair<int, int>, int> derivedStyles_;  // (style, format id) -> style
};

}  // namespace

// The wide text is kept for callers, and its UTF-8 form serves what().
WorkbookError::WorkbookError(std::wstring text)
    : std::runtime_error(WideToUtf8(text)), text_(std::move(text)) {}

// The constructor parses the workbook part at once, so a file that is not a usable workbook throws
// WorkbookError here.
std::unique_ptr<Workbook> Workbook::Open(const std::string& path) {
    return std::make_unique<PackageWorkbook>(path);
}

}  // namespace karvelo::platform::xlsx
