// Reads a KEB archive from a path: accepts or rejects the file, walks its directory one record at a
// time, and hands out each entry's data decoded, in blocks or into a sink. The reader owns the file,
// its position and the decoding; nothing here writes to disk (except into an output the caller
// opened) or prints: damage is returned as a status and the caller decides what to say about it
// and whether the run goes on.
//
//   ArchiveReader reader;
//   if (!reader.open(path) || !reader.accept()) ...            // reader.error() says why
//   for (std::uint32_t i = 0; i < reader.entryCount(); ++i) {
//       DirectoryEntry entry;
//       if (reader.readEntry(entry) != EntryStatus::Ok) ...    // see EntryStatus
//       reader.startEntry(entry);                               // reader.name() is its name
//       while (std::size_t got = reader.read(buffer, sizeof buffer)) use(buffer, got);
//       if (!reader.dataStatus()) ...                           // EndOfFile or IoError
//   }
//
// Memory stays the same whatever the archive holds: fixed buffers, one record at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "keb/byte_sink.h"
#include "keb/format.h"
#include "keb/platform/file_stream.h"
#include "keb/status.h"

namespace keb {

enum class EntryStatus {
    Ok,
    // The name field is longer than the reader takes. The record was skipped; the walk can go on.
    NameTooLong,
    // The file ends inside the record (fixed part or name field). The walk cannot go on.
    DirectoryTruncated,
    // Reading the record failed (error() holds the system's words). The walk cannot go on.
    ReadFailed,
};

class ArchiveReader {
public:
    ArchiveReader() = default;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Opens the archive for reading without denying other processes access. NotFound or IoError,
    // with the system's words, when it cannot be opened.
    Status open(const char* path);
    // Reads the archive from `source` instead of a file (MemorySource: bytes the caller holds; or a
    // ReadSource of the caller's), kept alive by the caller until close() or the reader's end. Then
    // accept() as for a file. Everything reads alike, but identity() says Unsupported (there is no
    // file to protect from extraction) and copyStored() copies through the reader's buffers.
    void open(platform::ReadSource& source);
    // Applies the acceptance rules and reads the header; the walk then starts at the first record.
    // NotArchive: shorter than 512 bytes, or no marker within them. EndOfFile: the header runs past
    // the end of the file. IoError: reading failed. On any failure the archive has been closed.
    Status accept();
    // Reads the next record and decodes its name (see name()). ReadFailed leaves the reason in
    // error().
    EntryStatus readEntry(DirectoryEntry& entry);
    // Reads the archive through `disk` instead of the system's own calls (tests fake failures
    // there). Before open().
    void useDisk(platform::Disk& disk) { stream_.useDisk(disk); }
    // Starts the walk again at the first record.
    void rewind() { nextRecord_ = directoryBase_; }
    // The failure of the last open(), accept() or readEntry() that failed.
    const Status& error() const { return error_; }
    // Forgets every failure met so far: error(), dataStatus() and the file's own, which would
    // otherwise make a later record or entry cut short by the end of the file read as a failed read.
    // For a caller whose every call stands on its own (the C interface): what failed before says
    // nothing about what it does next. A reading that failed stays ended: read() gives 0 and
    // dataStatus() is Ok until startEntry().
    void clearFailure();
    void close() { stream_.close(); }
    bool isOpen() const { return stream_.isOpen(); }

    const ArchiveHeader& header() const { return header_; }
    std::uint32_t entryCount() const { return header_.entryCount; }
    std::uint64_t directoryBase() const { return directoryBase_; }
    std::uint64_t fileLength() const { return fileLength_; }
    // The decoded name of the last record read: the name field up to its first zero byte, or all of
    // it when it holds none. Always zero-terminated.
    const char* name() const { return name_; }
    std::size_t nameSize() const { return nameSize_; }

    // Which file the open archive is, so that a caller can refuse to write over it.
    Status identity(platform::FileIdentity& identity) const { return stream_.identity(identity); }
    // What a reader leaves uninterpreted, for a writer that carries it over: the bytes before the
    // marker (`preamble`) and the 44 header bytes. Only after accept(); IoError or EndOfFile when
    // they cannot be read again.
    Status readHead(std::string& preamble, unsigned char* header44);

    // An entry's data, decoded, in blocks: startEntry() with an entry that readEntry() gave, then
    // read() until it returns 0. read() gives up to `size` bytes; 0 once the entry is done or has
    // failed, and dataStatus() says which: Ok (all `entry.size` bytes were given), EndOfFile (the
    // file ended inside the data: exactly the bytes present were given), IoError (a read failed).
    // The walk may go on after it (readEntry finds its place again).
    void startEntry(const DirectoryEntry& entry);
    std::size_t read(void* buffer, std::size_t size);
    const Status& dataStatus() const { return dataStatus_; }

    // The whole of an entry's data, decoded, into `sink`. Ok, EndOfFile or IoError as for read();
    // IoError also when the sink refuses bytes (the sink knows its reason). `copied` counts the
    // bytes the sink took.
    Status copyEntry(const DirectoryEntry& entry, ByteSink& sink, std::uint64_t& copied);
    // The same into an output file, `block` bytes (at most OutputFile::kBufferSize) at a time, each
    // read straight into the output's buffer and decoded there, or copied inside the system where it
    // can (see platform::copyData). Returns what copyData does; after ShortRead, dataStatus() says
    // whether the file ended (EndOfFile) or a read failed (IoError).
    platform::CopyOutcome copyEntry(const DirectoryEntry& entry, platform::OutputFile& output, std::size_t block,
                                    std::uint64_t& copied);

    // Bytes of the archive exactly as they are stored, `size` of them from `position` on, appended to
    // `output` and copied inside the system where it can be: for a writer that keeps entries' data
    // as it lies (an edit of the archive), with no decoding. ShortRead when the file ends first.
    platform::RangeResult copyStored(std::uint64_t position, std::uint64_t size, platform::OutputFile& output) {
        return stream_.copyRangeTo(output, position, size);
    }

private:
    // Back to the state of a reader that has opened nothing.
    void forget();
    Status reject(Status status);
    EntryStatus cutShort();
    // The status of a data read that stopped short.
    Status shortData() const;

    platform::InputFile stream_;
    ArchiveHeader header_;
    std::uint64_t directoryBase_ = 0;
    std::uint64_t fileLength_ = 0;
    std::uint64_t nextRecord_ = 0;
    std::size_t nameSize_ = 0;
    Status error_;
    // The entry being read with read(): where its next byte lies, how many are left, and how they
    // are decoded.
    std::uint64_t dataPosition_ = 0;
    std::uint64_t dataLeft_ = 0;
    platform::InputFile::CopyFunction decode_ = platform::InputFile::copyBytes;
    Status dataStatus_;
    // The first 512 bytes are scanned here for the marker, and every decoded name later lives here;
    // the extra byte terminates a name field of the full 512 bytes that holds no zero of its own.
    char name_[kMaxNameField + 1] = {};
};

}  // namespace keb
