#pragma once
// The workbook file as a zip package: its parts read by name, and a save that
// replaces some parts and keeps every other one byte for byte, written beside
// the file and put in its place in one step.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;  // libzip's archive
struct stat;

namespace karvelo::platform::xlsx {

// What identifies one version of a file on the disk.
struct FileStamp {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = -1;
    long long mtimeNs = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The file's stamp; size -1 when it cannot be read.
FileStamp StampOf(const std::string& path);

// A piece of a part deflated on its own: raw deflate data that ends on a
// byte boundary with nothing referring back before it, so that pieces put one
// after the other form one stream. Only the part's last piece is `last`.
struct DeflatedPiece {
    std::string bytes;
    std::uint32_t crc = 0;   // CRC-32 of what it inflates to
    std::uint64_t size = 0;  // what it inflates to
};
DeflatedPiece DeflatePiece(std::string_view plain, bool last);

// A part's new content as deflated pieces (the unchanged ones kept from an
// earlier save), and its plain bytes for a package the save has to write the
// slow way.
struct DeflatedPart {
    std::vector<const DeflatedPiece*> pieces;
    std::function<std::string()> plain;
};

class ZipPackage {
  public:
    // Opens the package at `path`; throws WorkbookError naming what the file is
    // when it is not a workbook package.
    explicit ZipPackage(const std::string& path);
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    // What the station inflates at most: one part, and all parts read from
    // one package together. A workbook that a spreadsheet program writes
    // for a gauging bench stays far below; a file beyond them is refused, so
    // that a few kilobytes that claim a huge part cannot take the memory.
    static constexpr std::uint64_t kMaxPartBytes = 256ULL << 20;
    static constexpr std::uint64_t kMaxPackageBytes = 1ULL << 30;

    bool Has(const std::string& name) const;
    // The part's bytes; nullopt when there is no such part. Throws on a
    // damaged one, on one larger than its index says, and beyond the limits.
    std::optional<std::string> Read(const std::string& name) const;

    // Writes the file again with `replaced` parts (name to new bytes) and
    // without `removed` parts; everything else copied unchanged. Atomic and
    // synced; throws WorkbookError and leaves the file as it was on failure.
    // The package then reads the new file.
    void Save(const std::map<std::string, std::string>& replaced,
              const std::map<std::string, bool>& removed,
              const std::map<std::string, DeflatedPart>& deflated = {});

  private:
    void OpenArchive();
    // Writes the new package to `fd` by itself, each unchanged part copied
    // with its headers as it is: 0, an errno, or kWriteSlowly for a package
    // it leaves to libzip (zip64, several disks, a directory it cannot read).
    static constexpr int kWriteSlowly = -1;
    int WriteDirectly(int fd, const std::map<std::string, std::string>& replaced,
                      const std::map<std::string, bool>& removed,
                      const std::map<std::string, DeflatedPart>& deflated);
    // The same through libzip: a copy of the file in `fd` (then closed), the
    // parts changed in it, synced and put in place.
    void SaveSlowly(int fd, const std::string& temp, const struct stat& original,
                    const std::map<std::string, std::string>& replaced,
                    const std::map<std::string, bool>& removed);

    std::string path_;
    ::zip* archive_ = nullptr;
    // Bytes inflated from this package so far.
    mutable std::uint64_t inflated_ = 0;
};

}  // namespace karvelo::platform::xlsx
