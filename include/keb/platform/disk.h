// The file operations that extraction and kebpack's output go through, behind one small interface,
// so that a test can put a disk of its own in their place: one that fills up after so many writes,
// fails a close, or ends or fails a read early. The streams (file_stream.h) and the callers that
// create, rename and remove files take a Disk; SystemDisk, which everything uses unless told
// otherwise, forwards each call to the platform layer. Each call moves a whole block or concerns a
// whole file, so the indirection costs nothing that shows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keb/platform/platform.h"
#include "keb/status.h"

namespace keb::platform {

class Disk {
public:
    virtual ~Disk() = default;

    // Reading and writing open files, as readSome, writeAll and closeHandle.
    virtual Transfer readSome(NativeHandle file, void* buffer, std::size_t size) = 0;
    virtual Status writeAll(NativeHandle file, const void* buffer, std::size_t size) = 0;
    virtual Status closeFile(NativeHandle file) = 0;

    // Copies that the system does itself, as copyInSystem, spliceInSystem and copyRange. A disk
    // that answers Unsupported to the first two makes the streams read and write every block.
    virtual Transfer copyInSystem(NativeHandle in, std::uint64_t inPosition, NativeHandle out, std::size_t size) = 0;
    virtual Transfer spliceInSystem(NativeHandle in, std::uint64_t inPosition, NativeHandle out, std::size_t size) = 0;
    virtual RangeResult copyRange(NativeHandle from, std::uint64_t position, NativeHandle to, std::uint64_t size) = 0;

    // Files by name in a directory, as the platform calls of the same names. Extraction creates
    // each new entry's file unfinished, and finishes it once all of it is written, or plain where a
    // record of the run lists it (platform/unfinished_record.h).
    virtual CreateResult createIn(const Directory& directory, const char* name, NativeHandle& file) = 0;
    virtual CreateResult createUnfinishedIn(const Directory& directory, const char* name, NativeHandle& file) = 0;
    virtual Status finishFile(NativeHandle file, unsigned mode) = 0;
    virtual Status createTemporaryIn(const Directory& directory, const char* target, char* name,
                                     NativeHandle& file) = 0;
    virtual Status createUnnamedIn(const Directory& directory, NativeHandle& file) = 0;
    virtual Status nameUnnamedIn(const Directory& directory, NativeHandle file, const char* target, char* name) = 0;
    virtual Status replaceIn(const Directory& directory, const char* from, const char* to) = 0;
    virtual Status removeIn(const Directory& directory, const char* name) = 0;

    // What an edit of an archive asks, as the platform calls of the same names: a test can refuse
    // the write access that root always has, or see that a file is synced before it is renamed and
    // its directory after.
    virtual Status createPrivateTemporaryIn(const Directory& directory, const char* target, char* name,
                                            NativeHandle& file) = 0;
    virtual Status writeAccess(const char* path) = 0;
    virtual Status syncFile(NativeHandle file) = 0;
    virtual Status syncDirectory(const Directory& directory) = 0;

    // What extraction asks about the volume and about what stands below its destination, as the
    // platform calls of the same names: a test can pretend a small volume, a link where a directory
    // part goes, or something (the archive itself, say) at a name, where the system cannot make
    // them (Wine makes no links and mounts no small volumes).
    virtual Status volumeSpace(const char* path, VolumeSpace& space) = 0;
    virtual Standing standingIn(const Directory& directory, const char* path, std::uint64_t& size) = 0;
    virtual PartResult openSubdirectory(const Directory& parent, const char* part, const char* path,
                                        NativeHandle& handle, bool known) = 0;
    virtual Status examineIn(const Directory& directory, const char* name, const FileIdentity& file,
                             Occupant& occupant) = 0;
    virtual CreateResult createBeneath(const Directory& root, const char* path, NativeHandle& file) = 0;
    // How many directories extraction keeps open at once, as directoryHandleBudget: a test can make
    // it small, so that a few directories taken by turns are let go of and reached again.
    virtual std::size_t directoryHandleBudget() = 0;
    // How many threads extraction creates and writes small files on at once, as smallFileWriters:
    // a test keeps one, so that its writes come in the entries' order, or asks for two.
    virtual std::size_t smallFileWriters() = 0;
    // Whether names below the destination compare byte for byte, as namesCompareExactly: a test can
    // pretend a file system that folds them.
    virtual bool namesCompareExactly(const Directory& directory) = 0;
};

// The real disk: every call goes straight to the platform layer. A fake can derive from it and
// change only the calls it cares about.
class SystemDisk : public Disk {
public:
    Transfer readSome(NativeHandle file, void* buffer, std::size_t size) override {
        return platform::readSome(file, buffer, size);
    }
    Status writeAll(NativeHandle file, const void* buffer, std::size_t size) override {
        return platform::writeAll(file, buffer, size);
    }
    Status closeFile(NativeHandle file) override { return platform::closeHandle(file); }
    Transfer copyInSystem(NativeHandle in, std::uint64_t inPosition, NativeHandle out, std::size_t size) override {
        return platform::copyInSystem(in, inPosition, out, size);
    }
    Transfer spliceInSystem(NativeHandle in, std::uint64_t inPosition, NativeHandle out, std::size_t size) override {
        return platform::spliceInSystem(in, inPosition, out, size);
    }
    RangeResult copyRange(NativeHandle from, std::uint64_t position, NativeHandle to, std::uint64_t size) override {
        return platform::copyRange(from, position, to, size);
    }
    CreateResult createIn(const Directory& directory, const char* name, NativeHandle& file) override {
        return platform::createIn(directory, name, file);
    }
    CreateResult createUnfinishedIn(const Directory& directory, const char* name, NativeHandle& file) override {
        return platform::createUnfinishedIn(directory, name, file);
    }
    Status finishFile(NativeHandle file, unsigned mode) override { return platform::finishFile(file, mode); }
    Status createTemporaryIn(const Directory& directory, const char* target, char* name, NativeHandle& file) override {
        return platform::createTemporaryIn(directory, target, name, file);
    }
    Status createUnnamedIn(const Directory& directory, NativeHandle& file) override {
        return platform::createUnnamedIn(directory, file);
    }
    Status nameUnnamedIn(const Directory& directory, NativeHandle file, const char* target, char* name) override {
        return platform::nameUnnamedIn(directory, file, target, name);
    }
    Status replaceIn(const Directory& directory, const char* from, const char* to) override {
        return platform::replaceIn(directory, from, to);
    }
    Status removeIn(const Directory& directory, const char* name) override {
        return platform::removeIn(directory, name);
    }
    Status createPrivateTemporaryIn(const Directory& directory, const char* target, char* name,
                                    NativeHandle& file) override {
        return platform::createPrivateTemporaryIn(directory, target, name, file);
    }
    Status writeAccess(const char* path) override { return platform::writeAccess(path); }
    Status syncFile(NativeHandle file) override { return platform::syncFile(file); }
    Status syncDirectory(const Directory& directory) override { return platform::syncDirectory(directory); }
    Status volumeSpace(const char* path, VolumeSpace& space) override { return platform::volumeSpace(path, space); }
    Standing standingIn(const Directory& directory, const char* path, std::uint64_t& size) override {
        return platform::standingIn(directory, path, size);
    }
    PartResult openSubdirectory(const Directory& parent, const char* part, const char* path, NativeHandle& handle,
                                bool known) override {
        return platform::openSubdirectory(parent, part, path, handle, known);
    }
    Status examineIn(const Directory& directory, const char* name, const FileIdentity& file,
                     Occupant& occupant) override {
        return platform::examineIn(directory, name, file, occupant);
    }
    CreateResult createBeneath(const Directory& root, const char* path, NativeHandle& file) override {
        return platform::createBeneath(root, path, file);
    }
    std::size_t directoryHandleBudget() override { return platform::directoryHandleBudget(); }
    std::size_t smallFileWriters() override { return platform::smallFileWriters(); }
    bool namesCompareExactly(const Directory& directory) override { return platform::namesCompareExactly(directory); }
};

// The one SystemDisk of the process.
Disk& systemDisk();

}  // namespace keb::platform
