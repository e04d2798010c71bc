// What extracting an archive into an empty directory would write, found without reading any entry's
// data and without writing anything: for a front end that shows an archive as extraction lays it
// out (a mounted folder, a preview). It is testEntries' walk (keb/extract.h), with its name rules,
// code page, NAME selection and conflicts, and every entry that would be written handed to a
// PlanSink under its final path, split into the parts that extraction makes of it (splitEntryPath of
// keb/entry_path.h: separators '\' and '/', empty and "." parts left out: a\.\\b is a, b).
//
//   struct Tree : keb::PlanSink {
//       void file(const keb::PlannedFile& f) override { add(f.parts, f.partCount, f.index, f.size); }
//   } tree;
//   keb::RunSummary summary = keb::planExtraction(reader, options, reporter, tree);
//
// What a sink is given, in the directory's order, makes one tree:
// - every part of a path but the last is a directory, and no file is ever given at a path that an
//   earlier file's path passes through as a directory, nor below an earlier file's path;
// - a file given at the path of an earlier one replaces it, as extraction renames the later entry's
//   file over the earlier one's;
// - an entry that extraction would refuse is not given, and a file given before at its path stays;
//   the reporter hears of it as testEntries tells it (and of every entry given, as Done);
// - an entry whose data runs past the end of the file is given all the same, with `present` short of
//   its size: extraction writes the bytes there are, and reports the entry as failed
//   (Failed, DataTruncated), which the reporter hears too.
// Paths are compared as extraction compares them: byte for byte, except under Windows or Both rules
// (and Host rules on Windows), where parts differing only in the case of ASCII letters are one
// (namesFoldCase, keb/entry_path.h). Memory is that of testEntries (a hash of each path); what the sink keeps is its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keb/archive_reader.h"
#include "keb/entry_path.h"
#include "keb/extract.h"

namespace keb {

struct PlannedFile {
    std::uint32_t index = 0;          // the entry's, from 0, in the directory's order
    std::uint32_t size = 0;           // its size, as stored
    std::uint64_t present = 0;        // bytes of it the archive holds: `size`, or fewer when cut short
    std::uint64_t dataPosition = 0;   // where that data lies (DirectoryEntry::dataPosition)
    bool inverted = false;            // stored byte-inverted: decode by inverting every byte
    const char* name = "";            // the name as extraction takes it (UTF-8 with a code page)
    const std::string_view* parts = nullptr;  // the path's parts into `name`, the file's last
    std::size_t partCount = 0;                // at least 1
};

// Receives the files of planExtraction; the pointers are valid during the call only.
class PlanSink {
public:
    virtual ~PlanSink() = default;
    virtual void file(const PlannedFile& file) = 0;
};

// Walks `reader` (open and accepted; from its first entry) as testEntries does and gives `sink`
// every file that extraction into an empty directory would write. The summary is testEntries'.
RunSummary planExtraction(ArchiveReader& reader, const ExtractOptions& options, ExtractReporter& reporter,
                          PlanSink& sink);

}  // namespace keb
