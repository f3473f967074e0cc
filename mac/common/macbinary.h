// MacBinary III: one Mac file (both forks and its Finder information) as a single
// stream of bytes, for servers and systems that keep only data forks.
//
//   header (128 bytes) | data fork | zeros to a multiple of 128 | resource fork | zeros
//
// MacBinaryIIIFile encodes a file piece by piece for an upload; MacBinaryArchiver writes
// a whole .bin file and decodes one back into a file with its forks.
#pragma once

#include "archiver.h"
#include "mac_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace macbinary {

constexpr std::size_t kHeaderSize = 128;
// Longest file name the header holds, in bytes.
constexpr std::size_t kMaxNameLength = 63;
// Each fork's length is a 32-bit field.
constexpr std::uint64_t kMaxForkLength = 0xFFFFFFFFu;

// Next multiple of 128 (0 stays 0).
constexpr std::uint64_t roundUp128(std::uint64_t n)
{
    return (n + 127) / 128 * 128;
}

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, most significant bit first, no final
// xor. Continue a running CRC by passing it back in.
std::uint16_t crc16(const void* bytes, std::size_t length, std::uint16_t crc = 0);

// The name as stored in the header: the UTF-8 bytes of `fileName`, at most 63 of them. A
// longer name loses bytes from the end of its stem so that an extension of up to 15
// bytes (".jpeg", ".sit.hqx") survives; it is only ever cut between whole UTF-8 sequences.
std::string headerName(const std::string& fileName);

} // namespace macbinary

// The 128-byte header, field by field; multi-byte fields are big-endian on disk.
struct MBHeaderIII {
    std::uint8_t oldVerNumber = 0;
    std::uint8_t fileNameLength = 0; // <= 63
    std::array<char, 63> fileName{}; // the rest is zero
    std::uint32_t fileType = 0;
    std::uint32_t fileCreator = 0;
    std::uint8_t originalFinderFlags = 0; // high byte of the Finder flags
    std::uint8_t zero1 = 0;
    std::uint16_t fileVerticalPosition = 0;
    std::uint16_t fileHorizontalPosition = 0;
    std::uint16_t folderID = 0;
    std::uint8_t isProtected = 0;
    std::uint8_t zero2 = 0;
    std::uint32_t dataForkLength = 0;
    std::uint32_t resourceForkLength = 0;
    std::uint32_t creationDate = 0;
    std::uint32_t modificationDate = 0;
    std::uint16_t commentLength = 0;
    std::uint8_t finderFlags = 0; // low byte of the Finder flags
    std::array<char, 4> signature{'m', 'B', 'I', 'N'};
    std::uint8_t scriptFileName = 0;
    std::uint8_t exFinderFlags = 0;
    std::array<std::uint8_t, 8> unused1{};
    std::uint32_t lengthTotalFiles = 0;
    std::uint16_t secondaryHeaderLength = 0;
    std::uint8_t versionNumber = 130;
    std::uint8_t minVersionNumber = 0;
    std::uint16_t crc = 0; // as read by parse(); bytes() always writes the CRC of bytes 0..123
    std::uint16_t unused2 = 0;

    // A header for a file of that name and Finder information with forks of these lengths.
    static MBHeaderIII make(const std::string& fileName, const macfile::FinderInfo& info,
                            std::uint32_t dataLength, std::uint32_t resourceLength);
    // The fields of 128 bytes, as they are (no field is checked).
    static MBHeaderIII parse(const unsigned char* bytes);

    std::array<unsigned char, macbinary::kHeaderSize> bytes() const;
    std::uint16_t flags() const { return std::uint16_t(originalFinderFlags << 8 | finderFlags); }
    // Header plus both forks, each padded to a multiple of 128.
    std::uint64_t encodedSize() const
    {
        return macbinary::kHeaderSize + macbinary::roundUp128(dataForkLength) +
               macbinary::roundUp128(resourceForkLength);
    }
};

// Encodes a file as MacBinary III while it is read: only the header is held in memory.
class MacBinaryIIIFile {
public:
    MacBinaryIIIFile() = default;
    ~MacBinaryIIIFile() { Close(); }
    MacBinaryIIIFile(const MacBinaryIIIFile&) = delete;
    MacBinaryIIIFile& operator=(const MacBinaryIIIFile&) = delete;

    // Reads the Finder information, opens both forks (a missing resource fork is empty)
    // and starts at the header. False when the file or an existing resource fork cannot
    // be opened, or a fork is longer than the header can say.
    bool Open(const std::string& path);
    // The next piece of the stream. `length` must be a multiple of 128 (at least 128).
    // The first call gives the 128-byte header alone; each later one gives up to `length`
    // bytes of the current fork, and the piece that ends a fork carries its padding as
    // zeros. 0 once everything was read. -1 when a fork cannot be read or is shorter
    // than when it was opened (the stream cannot go on), or when `length` is unusable.
    long long Read(void* buffer, std::size_t length);
    // The length of the whole stream.
    std::uint64_t GetFileSize() const { return header_.encodedSize(); }
    const MBHeaderIII& header() const { return header_; }
    void Close();

private:
    enum class Phase { Header, Data, Resource, Done, Failed };
    // Moves past forks with nothing left to read.
    void skipFinishedForks();

    MBHeaderIII header_;
    macfile::ForkReader data_;
    macfile::ForkReader resource_;
    Phase phase_ = Phase::Done;
    std::uint64_t leftInFork_ = 0;
};

// Writes one file to a .bin archive, or decodes a .bin archive into a file.
class MacBinaryArchiver : public Archiver {
public:
    // The archiver for `path` with its extension replaced by (or extended with) "bin".
    // The archive file is created empty if missing; nullptr when that fails.
    static std::unique_ptr<MacBinaryArchiver> initWithFilePath(const std::string& path);

    // Encodes the file in memory and writes the archive (writeArchive).
    bool addFile(const std::string& path);
    // Writes the encoded file through a temporary file that then replaces the archive,
    // so that a failure leaves an existing archive as it was. False when nothing was
    // added or the writing failed.
    bool writeArchive();
    // addFile for the node's file; JobError("Cannot Create Archive") when it fails.
    void addFileToArchive(const FileParamInfo& node) override;

    // Recreates the file held in the archive at `destination`: data fork, resource fork,
    // type, creator and Finder flags. An unreadable archive, or one shorter than a header,
    // does nothing; fork lengths that reach past the end of the archive are cut to what it
    // holds. The signature and the CRC are not checked, so that headers of older writers
    // decode too. A missing destination is created; an existing one is removed and
    // created anew when `replace`, else its forks are overwritten. Throws
    // JobError("Cannot Create File", "") when the destination cannot be created or
    // removed; a fork that cannot be written ends the decoding without a word.
    void decodeFileTo(const std::string& destination, bool replace);

private:
    explicit MacBinaryArchiver(std::string archivePath) : Archiver(std::move(archivePath)) {}

    MBHeaderIII header_;
    std::string data_;
    std::string resource_;
    bool hasFile_ = false;
};
