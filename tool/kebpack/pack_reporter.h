// kebpack's texts, to one stream: the command line's own (banner, usage, options) and, as a
// PackListener, every event of the library's packing and editing (keb/pack.h) in kebpack's words
// (pack_messages.h, and kebunpack's own for an archive it cannot read).
//
// Archive paths are shown with their control bytes escaped; names as each event's form asks:
// found names as found (the empty name as "."), stored names converted from the run's code page,
// old names and what the user typed escaped.
#pragma once

#include <cstdio>
#include <string>

#include "keb/code_page.h"
#include "keb/pack.h"

namespace keb {

class PackPrinter : public PackListener {
public:
    // `outputClosed`: standard output was closed when the program started (and now leads nowhere).
    // Warnings about what the run did not touch go to `err`.
    explicit PackPrinter(std::FILE* out, bool outputClosed = false, std::FILE* err = stderr)
        : out_(out), err_(err), outputClosed_(outputClosed) {}

    // The command line.
    void banner();
    // The usage text of `programPath`; with `full` (--help), also the edit forms and later options.
    void usage(const char* programPath, bool full);
    void unknownOption(const char* option);
    void conflictingOptions(const char* first, const char* second);
    void unknownCodePage(const char* name);
    // --charset names a code page that cannot hold names (ASCII not as ASCII bytes, or shift states).
    void unsuitedCodePage(const char* name);
    // The directory of -C, as typed, cannot be used.
    void cantUseDirectory(const char* typed, const char* reason);
    // From here on the run's stored names are in `codePage` (null: the bytes as they are), which
    // lasts until the next such call: stored names are shown converted by it.
    void namesInCodePage(const CodePage* codePage) { codePage_ = codePage; }

    void event(const PackEvent& event) override;
    // Standard output that did not take every line told so far (found out, by a flush, when the
    // archive is about to replace the target) cancels the run: no archive is replaced behind a
    // report that did not reach the user.
    bool cancelled() override { return !held_; }

private:
    void print(const char* format, const std::string& first);
    const char* shownArchive(const char* archive);
    // `name` in a string kept for the purpose: one line per file costs no allocation for it.
    const std::string& held(std::string_view name);
    void refused(const PackEvent& event);
    void failed(const PackEvent& event);

    std::FILE* out_;
    std::FILE* err_;
    bool outputClosed_;
    bool held_ = true;
    PackOperation operation_ = PackOperation::Pack;
    const CodePage* codePage_ = nullptr;
    // The archive path last shown, and how: most events name the same one.
    std::string archive_;
    std::string shown_;
    std::string name_;
};

}  // namespace keb
