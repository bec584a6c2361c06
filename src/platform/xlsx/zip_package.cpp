/*
 * Reads the parts of a zip package and saves a changed package beside it, then puts that copy in
 * the file's place. Parts come through a libzip handle, with caps on each part's inflated size and
 * on the total read from one package. A save first tries WriteDirectly: it maps the file, copies
 * each unchanged member's bytes as they lie, appends the new parts as raw deflate, and writes a
 * fresh central directory. When the package is not plain (zip64, several disks) or a size reaches
 * 32 bits, SaveSlowly copies the file and lets libzip apply the changes. After a successful save
 * the libzip handle is opened again on the new file; the save copies are named NAME.save-XXXXXX,
 * and leftovers from a killed save are removed at open.
 */
#include "platform/xlsx/zip_package.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/durable_file.h"
#include "platform/text_encoding.h"
#include "platform/xlsx/workbook.h"

namespace karvelo::platform::xlsx {
namespace {

// Messages are built in wide text, so each UTF-8 path or library text is converted with this.
std::wstring W(const std::string& s) {
    return Utf8ToWide(s);
}

std::wstring ErrnoText(int error) {
    return W(platform::ErrnoText(error));
}

// What a file that is not a zip package is, for the operator.
[[noreturn]] void RefuseNonPackage(const std::string& path) {
    // Only the first eight bytes are compared with `ole`; a file that is shorter or starts
    // otherwise gets the generic message below.
    std::ifstream in(path, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    const std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    if (in.gcount() == 8 && head == ole) {
        // The whole file is read into memory so that the marker can be searched for anywhere in
        // it.
        std::ifstream whole(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(whole)),
                                std::istreambuf_iterator<char>());
        // The length is given explicitly because the literal holds NUL bytes; built without it,
        // the string would end at the first NUL.
        const std::string marker("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28);
        if (bytes.find(marker) != std::string::npos) {
            throw WorkbookError(L"The workbook " + W(path) +
                                L" is protected with a password, which the station cannot "
                                L"open. Save it without a password.");
        }
        // Any other file that starts with the `ole` bytes but lacks the marker.
        throw WorkbookError(L"The file " + W(path) +
                            L" is an Excel 97-2003 workbook (.xls), which the station cannot "
                            L"write. Open it in a spreadsheet program and save it as .xlsx.");
    }
    // Any file that libzip did not accept as a zip and that does not start with the `ole` bytes,
    // such as a text file.
    throw WorkbookError(L"The file " + W(path) + L" is not a workbook (.xlsx or .xlsm).");
}

// A save holds a shared lock on the workbook from before its copy is made
// until the copy has taken the workbook's place or is gone: a copy found
// while nobody holds the lock is one that a killed station left behind.
class SaveLock {
  public:
    // held_ is false when the open or the flock fails; with LOCK_NB a conflicting lock fails at
    // once instead of waiting, and without it the call waits.
    SaveLock(const std::string& path, int operation)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
        held_ = fd_ >= 0 && ::flock(fd_, operation) == 0;
    }
    // Closing the descriptor releases the flock, so the lock lasts exactly as long as this object.
    ~SaveLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;
    bool held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};

// The characters accepted in a six-character fill of a copy's name: ASCII digits and letters.
bool IsFillCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "NAME.save-XXXXXX", or the archive library's own temporary beside it
// ("NAME.save-XXXXXX.XXXXXX"): the names of a save's copies of NAME.
bool IsSaveCopyOf(std::string_view name, std::string_view base) {
    // For base "book.xlsx": "book.xlsx.save-a1B2c3" and "book.xlsx.save-a1B2c3.Zx9k0q" match;
    // "book.xlsx.save-abc" (3 fill characters) and "book.xlsx.save-a1B2c3.tmp" do not.
    const std::string prefix = std::string(base) + ".save-";
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    const auto fill = [](std::string_view part) {
        return part.size() == 6 && std::all_of(part.begin(), part.end(), IsFillCharacter);
    };
    if (name.size() == 6) return fill(name);
    return name.size() == 13 && name[6] == '.' && fill(name.substr(0, 6)) && fill(name.substr(7));
}

// Removes the copies of `path` that saves of a killed station left, and only
// ours: their names, our user, and no save running.
void RemoveStaleSaveCopies(const std::string& path) {
    // A save holds a shared lock for as long as its copy exists, so the exclusive lock fails while
    // any save runs, and then nothing is removed.
    const SaveLock noSaveRuns(path, LOCK_EX | LOCK_NB);
    if (!noSaveRuns.held()) return;
    const std::filesystem::path file(path);
    const std::string base = file.filename().string();
    std::error_code ec;
    // With the error code, a folder that cannot be listed simply yields no entries.
    for (const auto& entry : std::filesystem::directory_iterator(
             file.has_parent_path() ? file.parent_path() : std::filesystem::path("."), ec)) {
        const std::string name = entry.path().filename().string();
        if (!IsSaveCopyOf(name, base)) continue;
        // lstat does not follow links, so a link with a matching name is skipped as not a regular
        // file, and so is any file owned by another user.
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        ::unlink(entry.path().c_str());
    }
}

// Little-endian fields of the zip format.
std::uint32_t Get(const unsigned char* p, int bytes) {
    // Reads `bytes` bytes, lowest first: the bytes 50 4B 03 04 with bytes=4 give 0x04034B50.
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
void Put(std::string& out, std::uint32_t v, int bytes) {
    // Writes the low `bytes` bytes of v, lowest first; higher bits are dropped.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// The fixed sizes of the end-of-directory record and of a central directory record before its
// name, extra field and comment.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;

// One member as the central directory lists it.
struct Member {
    std::string name;
    std::uint32_t offset = 0;  // of its local header
    // The bytes from offset to end (local header, data, any data descriptor) are copied as one
    // block when the member is kept.
    std::uint32_t end = 0;     // where the next member (or the directory) begins
    std::string central;       // its directory record, as it is
};

// The members of a plain package (one disk, no zip64) mapped at `data`, in
// the directory's order, and the archive comment; false for anything else.
bool ReadDirectory(const unsigned char* data, std::size_t size, std::vector<Member>& members,
                   std::string& comment) {
    // A file shorter than the end record cannot hold one.
    if (size < kEndSize) return false;
    std::size_t end = size - kEndSize;
    // The end record lies within the last 22 + 65535 bytes (the largest comment); the search walks
    // back from the last possible start to that bound, e.g. size 100000 gives lowest 34443, size
    // 100 gives 0.
    const std::size_t lowest = size > kEndSize + 0xFFFF ? size - kEndSize - 0xFFFF : 0;
    for (;;) {
        // A signature counts only when its comment length reaches exactly the end of the file, so
        // signature-like bytes elsewhere in that tail are passed over.
        if (Get(data + end, 4) == kEndSignature && end + kEndSize + Get(data + end + 20, 2) == size)
            break;
        if (end == lowest) return false;
        --end;
    }
    const unsigned char* e = data + end;
    const std::uint32_t count = Get(e + 10, 2);
    const std::uint32_t directorySize = Get(e + 12, 4);
    const std::uint32_t directory = Get(e + 16, 4);
    // Accepted only for one disk (disk fields 0, entries on this disk equal to the total), with no
    // saturated count, size or offset signalling zip64, and a directory that ends before the end
    // record.
    if (Get(e + 4, 2) != 0 || Get(e + 6, 2) != 0 || Get(e + 8, 2) != count || count == 0xFFFF ||
        directory == 0xFFFFFFFF || directorySize == 0xFFFFFFFF ||
        std::uint64_t(directory) + directorySize > end) {
        return false;
    }
    // A zip64 locator (20 bytes) directly before the end record also means zip64, which this
    // reader does not handle.
    if (end >= 20 && Get(data + end - 20, 4) == kZip64LocatorSignature) return false;
    comment.assign(reinterpret_cast<const char*>(e + kEndSize), Get(e + 20, 2));
    std::size_t at = directory;
    std::vector<std::uint32_t> starts;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each record's fixed part, and below its whole length, must lie inside the declared
        // directory.
        if (at + kCentralSize > directory + std::size_t(directorySize)) return false;
        const unsigned char* c = data + at;
        if (Get(c, 4) != kCentralSignature) return false;
        // Record length is the fixed 46 bytes plus the name, extra field and comment lengths at
        // offsets 28, 30 and 32.
        const std::size_t length = kCentralSize + Get(c + 28, 2) + Get(c + 30, 2) + Get(c + 32, 2);
        if (at + length > directory + std::size_t(directorySize)) return false;
        Member m;
        m.name.assign(reinterpret_cast<const char*>(c + kCentralSize), Get(c + 28, 2));
        m.offset = Get(c + 42, 4);
        // Refused: saturated compressed or plain size (zip64), a start disk other than 0, a local
        // header that does not fit 30 bytes before the directory, or one without its signature.
        if (Get(c + 20, 4) == 0xFFFFFFFF || Get(c + 24, 4) == 0xFFFFFFFF ||
            m.offset == 0xFFFFFFFF || Get(c + 34, 2) != 0 || m.offset + 30ULL > directory ||
            Get(data + m.offset, 4) != kLocalSignature) {
            return false;
        }
        m.central.assign(reinterpret_cast<const char*>(c), length);
        starts.push_back(m.offset);
        members.push_back(std::move(m));
        at += length;
    }
    std::sort(starts.begin(), starts.end());
    // Two records pointing at the same local header are refused, since each copied block must
    // belong to one member.
    if (std::adjacent_find(starts.begin(), starts.end()) != starts.end()) return false;
    // Each member ends where the next higher start begins, the last at the directory: starts 0,
    // 500, 1200 with the directory at 3000 give ends 500, 1200 and 3000.
    for (Member& m : members) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), m.offset);
        m.end = next == starts.end() ? directory : *next;
    }
    return true;
}

// The date and time of now as zip headers carry them.
std::pair<std::uint32_t, std::uint32_t> DosNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // Years before 1980 cannot be stored; then time 0 and a date of month 1, day 1 of the first
    // year are used.
    if (t.tm_year < 80) return {0, (0 << 9) | (1 << 5) | 1};
    // Seconds are stored halved: 14:37:59 gives (14 << 11) | (37 << 5) | 29.
    const std::uint32_t time = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2);
    const std::uint32_t date = ((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday;
    return {time, date};
}

// Collects writes into large ones; remembers the first failure.
class Output {
  public:
    explicit Output(int fd) : fd_(fd) {}
    void Add(std::string_view bytes) {
        // A block at least as large as the buffer goes straight to the file, after the buffered
        // bytes so that the order is kept.
        if (bytes.size() >= kBuffer) {
            Flush();
            Write(bytes);
        } else {
            buffer_.append(bytes);
            if (buffer_.size() >= kBuffer) Flush();
        }
        // Counted even after a failed write, so it always gives the offset the next bytes would
        // have; the failure shows only in Finish.
        written_ += bytes.size();
    }
    std::uint64_t written() const { return written_; }
    // Flushes what is left and returns 0, or the error of the first failed write.
    int Finish() {
        Flush();
        return error_;
    }

  private:
    static constexpr std::size_t kBuffer = 1 << 20;
    void Flush() {
        Write(buffer_);
        buffer_.clear();
    }
    void Write(std::string_view bytes) {
        // After the first failure nothing more is written.
        if (error_ == 0 && !bytes.empty()) error_ = WriteAll(fd_, bytes);
    }
    int fd_;
    int error_ = 0;
    std::string buffer_;
    std::uint64_t written_ = 0;
};

}  // namespace

DeflatedPiece DeflatePiece(std::string_view plain, bool last) {
    DeflatedPiece piece;
    piece.size = plain.size();
    // The CRC is taken over the plain bytes, as zip records carry it.
    piece.crc = static_cast<std::uint32_t>(crc32_z(
        crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(plain.data()), plain.size()));
    z_stream z{};
    // Level 1: a record costs one save, so the save must be cheap.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw WorkbookError(L"The workbook cannot be compressed: out of memory.");
    }
    // Sized so that one deflate call takes all input: deflateBound plus room for the few bytes a
    // full flush adds.
    piece.bytes.resize(deflateBound(&z, plain.size()) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(piece.bytes.data());
    z.avail_out = static_cast<uInt>(piece.bytes.size());
    // A full flush ends the piece on a byte boundary and forgets what came
    // before, so that the next piece may be deflated on its own.
    const int rc = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    // A middle piece succeeds only when all input was consumed; input left over means the output
    // space ran out.
    const bool ok = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
    // Trimmed to the bytes deflate really produced.
    piece.bytes.resize(piece.bytes.size() - z.avail_out);
    deflateEnd(&z);
    if (!ok) throw WorkbookError(L"The workbook cannot be compressed.");
    return piece;
}

// A failed stat leaves the stamp at its defaults; mtime is in nanoseconds, e.g. 5 s and 250 ns
// give 5000000250.
FileStamp StampOf(const std::string& path) {
    struct stat st {};
    FileStamp stamp;
    if (::stat(path.c_str(), &st) != 0) return stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return stamp;
}

ZipPackage::ZipPackage(const std::string& path) : path_(path) {
    struct stat st {};
    // The stat before libzip opens the file gives a missing or unreadable path its own errno text.
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        throw WorkbookError(L"The workbook " + W(path) + L" cannot be opened: " + ErrnoText(error) +
                            L".");
    }
    if (!S_ISREG(st.st_mode)) throw WorkbookError(L"The workbook " + W(path) + L" is not a file.");
    // Leftover copies are removed before the first save can make new ones.
    RemoveStaleSaveCopies(path);
    OpenArchive();
}

void ZipPackage::OpenArchive() {
    int error = 0;
    archive_ = zip_open(path_.c_str(), ZIP_RDONLY, &error);
    if (archive_ == nullptr) {
        // Open or read errors mean the file itself could not be read; any other libzip error means
        // it was read but is no package, which RefuseNonPackage explains and throws.
        if (error == ZIP_ER_OPEN || error == ZIP_ER_READ) {
            throw WorkbookError(L"The workbook " + W(path_) + L" cannot be read: " +
                                ErrnoText(errno) + L".");
        }
        RefuseNonPackage(path_);
    }
}

ZipPackage::~ZipPackage() {
    // zip_discard closes the handle without writing anything into the file.
    if (archive_ != nullptr) zip_discard(archive_);
}

bool ZipPackage::Has(const std::string& name) const {
    // Flags 0: the name must match exactly, case included.
    return zip_name_locate(archive_, name.c_str(), 0) >= 0;
}

std::optional<std::string> ZipPackage::Read(const std::string& name) const {
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
    if (index < 0) return std::nullopt;
    const std::wstring part = L"The part " + W(name) + L" of " + W(path_);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0) {
        throw WorkbookError(part + L" cannot be read.");
    }
    const auto mib = [](std::uint64_t bytes) { return std::to_wstring(bytes >> 20) + L" MiB"; };
    // Checked against the size the directory declares, before anything is inflated.
    if (st.size > kMaxPartBytes) {
        throw WorkbookError(part + L" claims " + mib(st.size) + L", more than the " +
                            mib(kMaxPartBytes) + L" the station reads from one part.");
    }
    // inflated_ adds up the sizes of every successful Read on this package; OpenArchive leaves it
    // as it is.
    if (inflated_ + st.size > kMaxPackageBytes) {
        throw WorkbookError(L"The workbook " + W(path_) + L" holds more than the " +
                            mib(kMaxPackageBytes) + L" the station reads from one workbook.");
    }
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        throw WorkbookError(part + L" cannot be read: " + W(zip_strerror(archive_)) + L".");
    }
    // Inflated piece by piece up to the size the index declares, and one byte
    // beyond to find a part that holds more: memory follows what is really
    // there, never what a header claims.
    constexpr std::size_t kPiece = 1 << 20;
    std::string bytes;
    bool damaged = false;
    while (!damaged) {
        // Asks for what remains up to the declared size plus one byte: for 3 MiB it reads 1 MiB
        // three times, then 1 byte, which comes back only when the part holds more than declared.
        const std::uint64_t wanted = st.size + 1 - bytes.size();
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kPiece));
        const std::size_t had = bytes.size();
        bytes.resize(had + piece);
        const zip_int64_t got = zip_fread(file, bytes.data() + had, piece);
        if (got < 0) damaged = true;
        // A failed read counts as no bytes, so the length stays that of the data really read.
        bytes.resize(had + static_cast<std::size_t>(std::max<zip_int64_t>(got, 0)));
        if (got <= 0 || bytes.size() > st.size) break;
    }
    zip_fclose(file);
    // Both a shorter and a longer part than declared are refused.
    if (damaged || bytes.size() != st.size) throw WorkbookError(part + L" is damaged.");
    inflated_ += st.size;
    return bytes;
}

// Returns 0 when the whole package was written to fd, an errno value when writing failed, or
// kWriteSlowly when this file cannot be handled here (no mapping, not a plain package, 32-bit
// limits reached).
int ZipPackage::WriteDirectly(int fd, const std::map<std::string, std::string>& replaced,
                              const std::map<std::string, bool>& removed,
                              const std::map<std::string, DeflatedPart>& deflated) {
    const int in = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || st.st_size <= 0) {
        const int error = errno != 0 ? errno : EINVAL;
        ::close(in);
        return error;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // The mapping stays valid after its descriptor is closed; an empty file was refused before,
    // since it cannot be mapped.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in, 0);
    ::close(in);
    if (mapped == MAP_FAILED) return kWriteSlowly;
    // Unmapped on every way out, a failed deflate's exception included.
    const std::unique_ptr<void, std::function<void(void*)>> unmap(
        mapped, [size](void* p) { ::munmap(p, size); });
    const auto* data = static_cast<const unsigned char*>(mapped);
    std::vector<Member> members;
    std::string comment;
    if (!ReadDirectory(data, size, members, comment)) return kWriteSlowly;

    // Every new part as pieces: those deflated ahead, and the plain ones now.
    std::map<std::string, std::vector<const DeflatedPiece*>> fresh;
    std::vector<DeflatedPiece> made;
    // Reserved in advance so that push_back never moves the elements, which would leave the stored
    // &made.back() pointers dangling.
    made.reserve(replaced.size());
    for (const auto& [name, bytes] : replaced) {
        made.push_back(DeflatePiece(bytes, true));
        fresh[name] = {&made.back()};
    }
    for (const auto& [name, part] : deflated) fresh[name] = part.pieces;

    // Plain variables, not a structured binding: the lambdas below use them.
    const std::pair<std::uint32_t, std::uint32_t> dosNow = DosNow();
    const std::uint32_t dosTime = dosNow.first;
    const std::uint32_t dosDate = dosNow.second;
    Output out(fd);
    std::string directory;
    // Writes a new part: local header, data; and its directory record, with
    // the attributes of the record it replaces (`was`, empty for a new part).
    const auto writeNew = [&](const std::string& name,
                              const std::vector<const DeflatedPiece*>& pieces,
                              const std::string& was) {
        // The whole part's CRC is combined from the pieces' CRCs and lengths, without the plain
        // bytes.
        std::uint32_t crc = crc32_z(0, nullptr, 0);
        std::uint64_t plain = 0;
        std::uint64_t packed = 0;
        for (const DeflatedPiece* p : pieces) {
            crc = static_cast<std::uint32_t>(
                crc32_combine64(crc, p->crc, static_cast<z_off64_t>(p->size)));
            plain += p->size;
            packed += p->bytes.size();
        }
        // 0xFFFFFFFF is the zip64 marker, so sizes or an offset reaching it return false before
        // anything is written, and the save falls back to libzip.
        if (plain >= 0xFFFFFFFFULL || packed >= 0xFFFFFFFFULL || out.written() >= 0xFFFFFFFFULL) {
            return false;
        }
        // Bit 11 of the flags marks the name as UTF-8 when any byte of it lies outside ASCII.
        const bool utf8 = std::any_of(name.begin(), name.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        const std::uint32_t offset = static_cast<std::uint32_t>(out.written());
        std::string head;
        Put(head, kLocalSignature, 4);
        Put(head, 20, 2);  // version needed: deflate
        Put(head, utf8 ? 0x0800 : 0, 2);
        Put(head, 8, 2);  // deflate
        Put(head, dosTime, 2);
        Put(head, dosDate, 2);
        Put(head, crc, 4);
        Put(head, static_cast<std::uint32_t>(packed), 4);
        Put(head, static_cast<std::uint32_t>(plain), 4);
        Put(head, static_cast<std::uint32_t>(name.size()), 2);
        // No extra field in the local header.
        Put(head, 0, 2);
        head += name;
        out.Add(head);
        for (const DeflatedPiece* p : pieces) out.Add(p->bytes);
        const auto* old = reinterpret_cast<const unsigned char*>(was.data());
        Put(directory, kCentralSignature, 4);
        // The creator version is kept from the record being replaced.
        Put(directory, was.empty() ? 0x0314 : Get(old + 4, 2), 2);  // made by
        Put(directory, 20, 2);
        Put(directory, utf8 ? 0x0800 : 0, 2);
        Put(directory, 8, 2);
        Put(directory, dosTime, 2);
        Put(directory, dosDate, 2);
        Put(directory, crc, 4);
        Put(directory, static_cast<std::uint32_t>(packed), 4);
        Put(directory, static_cast<std::uint32_t>(plain), 4);
        Put(directory, static_cast<std::uint32_t>(name.size()), 2);
        Put(directory, 0, 2);  // extra
        Put(directory, 0, 2);  // comment
        Put(directory, 0, 2);  // disk
        // Internal and external attributes (offsets 36 and 38 of the old record) are kept; a new
        // part gets 0.
        Put(directory, was.empty() ? 0 : Get(old + 36, 2), 2);
        Put(directory, was.empty() ? 0 : Get(old + 38, 4), 4);
        // Where this part's local header lies in the new file.
        Put(directory, offset, 4);
        directory += name;
        return true;
    };

    // The parts in the order they lie in the file; the directory keeps its own.
    std::vector<const Member*> byOffset;
    // Unchanged members are copied in the order they lie in the old file, so the new file is
    // written front to back.
    for (const Member& m : members) byOffset.push_back(&m);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const Member* a, const Member* b) { return a->offset < b->offset; });
    std::map<const Member*, std::uint32_t> moved;
    bool fits = true;
    std::map<std::string, bool> done;
    for (const Member* m : byOffset) {
        // Only entries marked true are removed; a false entry keeps the member.
        if (removed.count(m->name) != 0 && removed.at(m->name)) continue;
        // Members with new contents are skipped here; they follow after all copied ones.
        if (fresh.count(m->name) != 0) continue;
        // An offset that no longer fits 32 bits makes the result unusable; writing goes on but the
        // result is refused below.
        if (out.written() >= 0xFFFFFFFFULL) fits = false;
        moved[m] = static_cast<std::uint32_t>(out.written());
        out.Add(
            std::string_view(reinterpret_cast<const char*>(data + m->offset), m->end - m->offset));
    }
    // The directory keeps the old order: a replaced member gets a new record in its old place, an
    // unchanged one its old record with the new offset.
    for (const Member& m : members) {
        if (removed.count(m.name) != 0 && removed.at(m.name)) continue;
        const auto f = fresh.find(m.name);
        if (f != fresh.end()) {
            fits = fits && writeNew(m.name, f->second, m.central);
            done[m.name] = true;
            continue;
        }
        // Bytes 0 to 41 stay, the local header offset at 42 becomes the member's new place, and
        // everything from byte 46 (name, extra, comment) follows unchanged.
        std::string record = m.central;
        record.resize(42);
        Put(record, moved[&m], 4);
        record.append(m.central, 46, std::string::npos);
        directory += record;
    }
    // Names not in the old package come last, in the map's name order.
    for (const auto& [name, pieces] : fresh) {
        if (done.count(name) == 0) fits = fits && writeNew(name, pieces, {});
    }
    const std::uint64_t directoryAt = out.written();
    std::size_t listed = 0;
    for (const Member& m : members)
        listed += removed.count(m.name) != 0 && removed.at(m.name) ? 0 : 1;
    // 10 members with 1 removed and 2 new parts, one of them replacing a member, give 9 + (2 - 1)
    // = 10 records.
    listed += fresh.size() - done.size();
    // A count of 0xFFFF is again the zip64 marker; any limit reached sends the save the slow way,
    // and the caller empties the copy.
    if (!fits || directoryAt + directory.size() >= 0xFFFFFFFFULL || listed >= 0xFFFF) {
        return kWriteSlowly;
    }
    out.Add(directory);
    std::string end;
    // Disk numbers 0, the same count for this disk and in total, directory size and offset, and
    // the old archive comment kept.
    Put(end, kEndSignature, 4);
    Put(end, 0, 2);
    Put(end, 0, 2);
    Put(end, static_cast<std::uint32_t>(listed), 2);
    Put(end, static_cast<std::uint32_t>(listed), 2);
    Put(end, static_cast<std::uint32_t>(directory.size()), 4);
    Put(end, static_cast<std::uint32_t>(directoryAt), 4);
    Put(end, static_cast<std::uint32_t>(comment.size()), 2);
    end += comment;
    out.Add(end);
    return out.Finish();
}

void ZipPackage::Save(const std::map<std::string, std::string>& replaced,
                      const std::map<std::string, bool>& removed,
                      const std::map<std::string, DeflatedPart>& deflated) {
    const std::wstring failed = L"The workbook " + W(path_) + L" cannot be saved: ";
    // Held until this method returns, so the copy cannot be taken for a leftover while it exists;
    // the save goes on whether or not the lock was taken.
    const SaveLock saving(path_, LOCK_SH);
    // The original's stat supplies the owner and permissions the new file is given.
    struct stat original {};
    if (::stat(path_.c_str(), &original) != 0) {
        const int error = errno;
        throw WorkbookError(failed + ErrnoText(error) + L".");
    }

    std::string temp = path_ + ".save-XXXXXX";
    // mkstemp fills the six X's and creates the copy beside the workbook, so it can take the
    // file's place within the same folder.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        const int error = errno;
        throw WorkbookError(failed + ErrnoText(error) + L".");
    }
    // Removes the copy and throws; it never returns.
    auto fail = [&](const std::wstring& why) {
        ::unlink(temp.c_str());
        throw WorkbookError(failed + why + L".");
    };
    // Written once: the unchanged parts copied with their headers as they
    // lie in the file, the new ones after them.
    int written = kWriteSlowly;
    // A failed deflate throws from inside; it is reported as this save's failure, with the copy
    // removed.
    try {
        written = WriteDirectly(fd, replaced, removed, deflated);
    } catch (const WorkbookError& e) {
        ::close(fd);
        fail(e.text());
    }
    if (written == 0) {
        // KeepOwnerAndMode and PutInPlace each return 0 or an errno value; the copy is put in
        // place only after owner and mode were set.
        int placed = KeepOwnerAndMode(fd, original);
        if (placed == 0) placed = PutInPlace(fd, temp, path_);
        ::close(fd);
        if (placed != 0) fail(ErrnoText(placed));
        // The old handle refers to the replaced file, so the package is opened again on what now
        // lies at the path.
        zip_discard(archive_);
        archive_ = nullptr;
        OpenArchive();
        return;
    }
    if (written != kWriteSlowly) {
        ::close(fd);
        fail(ErrnoText(written));
    }
    // The partial output of the direct attempt is discarded and the descriptor rewound, so the
    // slow path starts from an empty copy.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        ::close(fd);
        fail(ErrnoText(error));
    }
    // libzip needs plain bytes, so each deflated part is expanded; like the direct path, the
    // deflated contents win over a replaced entry of the same name.
    std::map<std::string, std::string> plain = replaced;
    for (const auto& [name, part] : deflated) plain[name] = part.plain();
    SaveSlowly(fd, temp, original, plain, removed);
}

// Gets the empty copy's descriptor and closes it; the same `fail` removes the copy on every error.
void ZipPackage::SaveSlowly(int fd, const std::string& temp, const struct stat& original,
                            const std::map<std::string, std::string>& replaced,
                            const std::map<std::string, bool>& removed) {
    const std::wstring failed = L"The workbook " + W(path_) + L" cannot be saved: ";
    auto fail = [&](const std::wstring& why) {
        ::unlink(temp.c_str());
        throw WorkbookError(failed + why + L".");
    };
    // A copy of the current file receives the changes; libzip then copies
    // every unchanged part's compressed bytes as they are.
    {
        const int in = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            const int error = errno;
            ::close(fd);
            fail(ErrnoText(error));
        }
        std::vector<char> buffer(1 << 16);
        for (;;) {
            // Copies the current file into the copy; a read interrupted by a signal is tried
            // again.
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                ::close(in);
                ::close(fd);
                fail(ErrnoText(error));
            }
            const int error =
                WriteAll(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            if (error != 0) {
                ::close(in);
                ::close(fd);
                fail(ErrnoText(error));
            }
        }
        ::close(in);
        // Closed before libzip opens the copy by its name.
        if (::close(fd) != 0) fail(ErrnoText(errno));
    }

    int error = 0;
    // Flags 0 open the existing copy; libzip writes the changes at zip_close through its own
    // temporary beside it, whose name IsSaveCopyOf also matches.
    zip_t* out = zip_open(temp.c_str(), 0, &error);
    if (out == nullptr) fail(L"the copy cannot be opened");
    for (const auto& [name, bytes] : replaced) {
        // At least one byte is allocated so that an empty part still gets a buffer; freep 1 hands
        // the buffer to the source.
        void* copy = std::malloc(bytes.size() ? bytes.size() : 1);
        if (copy == nullptr) {
            zip_discard(out);
            fail(L"out of memory");
        }
        std::memcpy(copy, bytes.data(), bytes.size());
        zip_source_t* source = zip_source_buffer(out, copy, bytes.size(), 1);
        if (source == nullptr) {
            std::free(copy);
            zip_discard(out);
            fail(L"out of memory");
        }
        const zip_int64_t index = zip_name_locate(out, name.c_str(), 0);
        // An existing entry is replaced in place; a new name is added with a UTF-8 name.
        const bool ok =
            index >= 0 ? zip_file_replace(out, static_cast<zip_uint64_t>(index), source, 0) == 0
                       : zip_file_add(out, name.c_str(), source, ZIP_FL_ENC_UTF_8) >= 0;
        if (!ok) {
            // After a failed replace or add the source still belongs to this code, so it is freed
            // here.
            const std::wstring why = W(zip_strerror(out));
            zip_source_free(source);
            zip_discard(out);
            fail(why);
        }
        // Fast deflate: a record costs one save, so the save must be cheap.
        // (libzip keeps its default level for a replaced entry unless the
        // method is given as "default".)
        zip_set_file_compression(out,
                                 static_cast<zip_uint64_t>(zip_name_locate(out, name.c_str(), 0)),
                                 ZIP_CM_DEFAULT, 1);
    }
    // A name is deleted only when marked true and present in the copy.
    for (const auto& [name, gone] : removed) {
        const zip_int64_t index = zip_name_locate(out, name.c_str(), 0);
        if (gone && index >= 0) zip_delete(out, static_cast<zip_uint64_t>(index));
    }
    // zip_close writes all changes into the copy; when it fails, the handle is discarded and the
    // copy removed.
    if (zip_close(out) != 0) {
        const std::wstring why = W(zip_strerror(out));
        zip_discard(out);
        fail(why);
    }

    // On the disk before it takes the file's place, with the file's owner and
    // permissions.
    const int synced = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (synced < 0) fail(ErrnoText(errno));
    // The copy is opened again because its first descriptor was closed before libzip used it;
    // owner and mode are set, then it is put in place.
    int placed = KeepOwnerAndMode(synced, original);
    if (placed == 0) placed = PutInPlace(synced, temp, path_);
    ::close(synced);
    if (placed != 0) fail(ErrnoText(placed));

    // As after a direct save, the handle is reopened on the new file.
    zip_discard(archive_);
    archive_ = nullptr;
    OpenArchive();
}

}  // namespace karvelo::platform::xlsx
