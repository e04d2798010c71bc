/*
 * Extracts chosen archive entries into a new temporary folder and starts a system drag of the
 * files that land there, so a shell folder can take copies of them. dragOut runs the model's
 * extraction with a Collector that gathers problem lines. It then lists the folder's top-level
 * items and hands them to DoDragDrop through two objects: FileListData, which builds a CF_HDROP
 * list on each request, and DropSource, which decides when the drag ends. Every folder made is
 * remembered in dragFolders and kept after the drag, until removeDragFolders deletes them all.
 */
#include "viewer/window/drag_out.h"

#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <filesystem>
#include <system_error>

namespace keb::viewer {

namespace {

// The folders dragOut made. A folder is added before extraction runs, so it is removed later even
// when extraction fails.
std::vector<std::filesystem::path> dragFolders;

// The shell's list of files (CF_HDROP) for `paths`: a DROPFILES header, then the paths in UTF-16,
// each ended by a zero, and one zero more.
HGLOBAL fileList(const std::vector<std::wstring>& paths) {
    // Starts at one for the zero that ends the list, and each path adds its length plus its own
    // zero: paths "a" and "bc" need 1 + 2 + 1 + 3 = 6 characters.
    std::size_t characters = 1;
    for (const std::wstring& path : paths) characters += path.size() + 1;
    // GHND makes the block moveable and zero-filled, so it must be locked to get a pointer.
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + characters * sizeof(wchar_t));
    if (memory == nullptr) return nullptr;
    auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
    // pFiles is the offset of the first path from the header's start, and fWide marks the paths as
    // UTF-16.
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    auto* next = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES));
    for (const std::wstring& path : paths) {
        std::copy(path.begin(), path.end(), next);
        next += path.size();
        *next++ = L'\0';
    }
    *next = L'\0';
    GlobalUnlock(memory);
    return memory;
}

// Holds the file list and hands out copies of it: the one format a folder needs.
class FileListData : public IDataObject {
public:
    explicit FileListData(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (id == IID_IUnknown || id == IID_IDataObject) {
            *object = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // Each call builds a new block. With pUnkForRelease null, the receiver frees it.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = fileList(paths_);
        medium->pUnkForRelease = nullptr;
        return medium->hGlobal != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    // The only format offered is CF_HDROP in global memory with the content aspect.
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        if (format->cfFormat != CF_HDROP) return DV_E_FORMATETC;
        if ((format->tymed & TYMED_HGLOBAL) == 0) return DV_E_TYMED;
        return format->dwAspect == DVASPECT_CONTENT ? S_OK : DV_E_DVASPECT;
    }
    // Sets ptd to null so that the output holds a defined value even though no canonical form is
    // given.
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override {
        if (direction != DATADIR_GET) return E_NOTIMPL;
        FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        return SHCreateStdEnumFmtEtc(1, &format, formats);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    // The destructor is private because the object deletes itself when Release brings the count to
    // zero, so it must be made with new. The count starts at one for its creator.
    virtual ~FileListData() = default;
    LONG references_ = 1;
    std::vector<std::wstring> paths_;
};

class DropSource : public IDropSource {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (id == IID_IUnknown || id == IID_IDropSource) {
            *object = static_cast<IDropSource*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    // Escape cancels the drag, and releasing both mouse buttons drops; otherwise the drag goes on.
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
        if (escape) return DRAGDROP_S_CANCEL;
        if ((keys & (MK_LBUTTON | MK_RBUTTON)) == 0) return DRAGDROP_S_DROP;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    virtual ~DropSource() = default;
    LONG references_ = 1;
};

// Gathers one line for each refused or failed entry and each run event, in the tools' words, each
// ended by "\n", with "" as the code page.
class Collector : public ExtractReporter {
public:
    explicit Collector(std::string archive) : archive_(std::move(archive)) {}
    void entry(const EntryEvent& event) override {
        if (event.kind == EntryEventKind::Refused || event.kind == EntryEventKind::Failed)
            lines += problemLine(event, archive_, "") + "\n";
    }
    void run(const RunEvent& event) override { lines += runProblemLine(event, archive_) + "\n"; }
    std::string lines;

private:
    std::string archive_;
};

}  // namespace

bool dragOut(ArchiveModel& model, const std::vector<std::uint32_t>& chosen, std::string& problems) {
    problems.clear();
    if (chosen.empty()) return false;
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder =
        fs::temp_directory_path(error) / (L"kebview-drag-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                          std::to_wstring(GetTickCount()));
    if (error) {
        problems = "No temporary folder: " + error.message();
        return false;
    }
    dragFolders.push_back(folder);
    Collector collector(model.path());
    Status opened;
    // The summary is not used. Only `opened` decides failure here, and problems with single
    // entries come through the collector.
    model.extract(chosen, folder.u8string(), collector, opened);
    if (!opened) {
        problems = opened.message();
        return false;
    }
    std::vector<std::wstring> paths;
    // Only the folder's top level is offered, so an entry inside a directory travels as that
    // directory. An iteration error leaves the list empty.
    for (const auto& item : fs::directory_iterator(folder, error)) paths.push_back(item.path().wstring());
    // When no file came out, the collected lines say why and no drag starts.
    if (paths.empty()) {
        problems = collector.lines;
        return false;
    }
    // Each object starts with its creator's reference. Releasing those references after DoDragDrop
    // lets the objects delete themselves once nothing else holds them.
    IDataObject* data = new FileListData(paths);
    IDropSource* source = new DropSource();
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT result = DoDragDrop(data, source, DROPEFFECT_COPY, &effect);
    data->Release();
    source->Release();
    // Problems are returned even after a successful drop, since some entries may have been
    // refused.
    problems = collector.lines;
    return result == DRAGDROP_S_DROP;
}

// Removes every remembered folder and ignores errors, so a folder that cannot be deleted stays on
// disk, yet the list is still cleared.
void removeDragFolders() {
    for (const auto& folder : dragFolders) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    dragFolders.clear();
}

}  // namespace keb::viewer
