// kebview's window: a tree of the archive's directories, a virtual list of its entries, a filter
// box, a preview pane and a status bar, over the model of viewer/archive_model.h. Built for Windows
// only (CMake leaves this folder out elsewhere); Win32 calls alone: user32, comctl32 6, gdi32,
// shell32, ole32 and WIC for images.
//
// Every path and name inside the program is UTF-8 (the library is switched to UTF-8 paths at the
// start); the window's text is UTF-16, converted at the calls.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "keb/archive_open.h"
#include "keb/failure_text.h"
#include "keb/platform/platform.h"
#include "viewer/archive_model.h"
#include "viewer/window/drag_out.h"
#include "viewer/window/resource.h"

namespace {

using keb::viewer::ArchiveModel;
using keb::viewer::Column;
using keb::viewer::PreviewKind;

// The window classes that registerClasses registers with their own procedures: the main window,
// the preview's image pane and the progress window.
const wchar_t kWindowClass[] = L"KebviewWindow";
const wchar_t kImageClass[] = L"KebviewImage";
const wchar_t kProgressClass[] = L"KebviewProgress";
const wchar_t kTitle[] = L"kebview";
// The key under HKEY_CURRENT_USER where saveSettings writes the window's placement at WM_DESTROY
// and loadSettings reads it at start.
const wchar_t kSettingsKey[] = L"Software\\kebunpack\\kebview";

// Messages of the window's own. A test driver sends kQueryBusy, and WM_COPYDATA with these kinds.
constexpr UINT kRunDone = WM_APP + 1;
constexpr UINT kQueryBusy = WM_APP + 2;
// Posted by WM_COPYDATA for kCopyOpen, so the archive is opened only after the sender's
// SendMessage has returned; openArchive may show a message box that would otherwise hold the
// sender waiting.
constexpr UINT kOpenPending = WM_APP + 3;
// Posted again by loadMore after each step until the model has read every record, so reading
// happens between other messages.
constexpr UINT kLoadMore = WM_APP + 4;
// Records read at the open, and then with each step while the window stays responsive.
constexpr std::size_t kFirstEntries = 20000, kEntriesPerStep = 25000;
// Kinds carried in COPYDATASTRUCT::dwData; any other kind is answered FALSE.
constexpr ULONG_PTR kCopyExtractSelected = 1;  // data: the destination, UTF-8
// Its data is also taken as the destination folder, the same as for kCopyExtractSelected.
constexpr ULONG_PTR kCopyExtractAll = 2;
constexpr ULONG_PTR kCopyOpen = 3;             // data: an archive's path, UTF-8
// The filter, preview and status timers fire once after a quiet spell and are killed in WM_TIMER;
// the progress timer repeats every 100 ms until finishRun kills it.
constexpr UINT_PTR kFilterTimer = 1, kPreviewTimer = 2, kProgressTimer = 3, kStatusTimer = 4;

// The list's columns, in order.
struct ColumnLayout {
    const wchar_t* title;
    int width;
    int format;
};
// Widths are pixels at 96 dpi; createChildren scales them to the screen's dpi.
const ColumnLayout kColumns[] = {
    {L"#", 44, LVCFMT_RIGHT},     {L"Name", 210, LVCFMT_LEFT},  {L"Size", 70, LVCFMT_RIGHT},
    {L"Position", 76, LVCFMT_RIGHT}, {L"Stored", 64, LVCFMT_LEFT}, {L"Problem", 240, LVCFMT_LEFT},
};
// Must match the number of rows in kColumns; the first five columns map by position onto
// kSortColumns, and the sixth, Problem, has no sort column and is filled from problemText.
constexpr int kColumnCount = 6;
const Column kSortColumns[] = {Column::Index, Column::Name, Column::Size, Column::Position, Column::Stored};

// View > Code page: the tools' --charset choices that every Windows holds. The first, "", is the
// ANSI code page, which kebunpack reads names in without --charset.
const char* const kCodePages[] = {"",      "UTF-8",  "CP437",  "CP850",  "CP866",  "CP874",  "CP932",
                                  "CP936", "CP949",  "CP950",  "CP1250", "CP1251", "CP1252", "CP1253",
                                  "CP1254", "CP1255", "CP1256", "CP1257", "CP1258"};
// The number of code page choices; the menu's item IDs run from IDM_CODE_PAGE to IDM_CODE_PAGE +
// kCodePageCount - 1 and onCommand maps them back by subtraction.
constexpr int kCodePageCount = sizeof kCodePages / sizeof kCodePages[0];

// The first call asks only for the UTF-16 length, the second converts into a string of exactly
// that length; an empty input is returned early because a zero length would make the call fail.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], size);
    return out;
}

// The same two calls as wide, the other way: the first gives the UTF-8 length in bytes, the second
// fills the string.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

// Text from an entry's bytes: UTF-8, or the chosen code page (by its number: "CP932" is 932).
std::wstring decodeText(const std::string& bytes, const std::string& codePage) {
    // Any name that does not start with "CP" (such as "UTF-8") decodes as UTF-8; "CP1251" gives
    // code page 1251.
    UINT page = CP_UTF8;
    if (codePage.compare(0, 2, "CP") == 0) page = static_cast<UINT>(std::strtoul(codePage.c_str() + 2, nullptr, 10));
    if (bytes.empty()) return std::wstring();
    // A size of 0 means the system could not convert with that page (or knows no such page); the
    // preview then shows empty text.
    const int size = MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], size);
    return out;
}

// An edit control shows a line break only as CR LF.
std::wstring withCrLf(const std::wstring& text) {
    // Reserving one extra sixteenth covers a line break every 16 characters without growing the
    // string.
    std::wstring out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a bare LF gets a CR before it; an existing CR LF is left alone, so "a\nb\r\nc"
        // becomes "a\r\nb\r\nc".
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
        out += text[i];
    }
    return out;
}

// Groups digits by three from the right: 1234567 has 7 digits, so commas go before positions 1 and
// 4, giving "1,234,567"; values below 1000 get none.
std::wstring thousands(std::uint64_t value) {
    std::wstring digits = std::to_wstring(value), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out += L',';
        out += digits[i];
    }
    return out;
}

// Collects the lines of an extraction's or a test's problems, and counts its progress.
class RunReporter : public keb::ExtractReporter {
public:
    // The archive's path and the code page name are kept only to word each problem line.
    RunReporter(std::string archive, std::string codePage) : archive_(std::move(archive)), codePage_(std::move(codePage)) {}
    void entry(const keb::EntryEvent& event) override {
        // Stored one past the index, so the progress text reads "Entry 1 of N" once the first
        // entry is reported; index and count are atomics because the UI thread's progress timer
        // reads them while the worker writes them.
        index.store(event.index + 1);
        count.store(event.count);
        // done and problems are written only on the worker thread and read by finishRun after the
        // thread is joined, so they need no atomics.
        if (event.kind == keb::EntryEventKind::Done) ++done;
        if (event.kind == keb::EntryEventKind::Refused || event.kind == keb::EntryEventKind::Failed)
            problems.push_back(keb::viewer::problemLine(event, archive_, codePage_.c_str()));
    }
    void run(const keb::RunEvent& event) override {
        problems.push_back(keb::viewer::runProblemLine(event, archive_));
    }
    // Polled by the library during the run; set from the UI thread by the progress window's Cancel
    // button, its close box or closing the main window.
    bool cancelled() override { return cancel.load(); }

    std::atomic<bool> cancel{false};
    std::atomic<std::uint32_t> index{0}, count{0};
    std::uint32_t done = 0;
    std::vector<std::string> problems;

private:
    std::string archive_;
    std::string codePage_;
};

// Collects an edit's refusals and failures as lines, each with the library's reason (and the
// system's words, where the system failed).
class EditReporter : public keb::PackListener {
public:
    // Only Refused and Failed events make a line; everything else the library reports is ignored.
    void event(const keb::PackEvent& event) override {
        if (event.kind != keb::PackEventKind::Refused && event.kind != keb::PackEventKind::Failed) return;
        std::string line;
        if (!event.name.empty()) line = "'" + keb::shownName(std::string(event.name)) + "': ";
        line += keb::packReasonText(event);
        // An empty status message adds nothing, so a line reads "'name': reason." or "'name':
        // reason: system words." and without a name just the reason.
        if (event.status.message()[0] != '\0') line += std::string(": ") + event.status.message();
        lines.push_back(line + ".");
    }
    std::vector<std::string> lines;
};

// All the program's shared state, one global instance: window handles, the model, the code page
// and the state of a background run.
struct App {
    HINSTANCE instance = nullptr;
    HWND main = nullptr, filter = nullptr, tree = nullptr, list = nullptr, text = nullptr, image = nullptr,
         status = nullptr, progress = nullptr, progressBar = nullptr, progressText = nullptr;
    // The window's keys; while an edit control has the focus, those of its own (Ins pastes with
    // Shift, Ctrl+Ins copies) are left to it.
    HACCEL accelerators = nullptr, editAccelerators = nullptr;
    HFONT mono = nullptr;
    // The model the list, tree and preview all read; while a run is going the worker thread uses
    // it too, so commands that change it check running first.
    ArchiveModel model{keb::NameRules::Host, true};
    // The code page names are read in: the ANSI code page unless another is chosen, as kebunpack
    // reads them. Names are never taken as UTF-8 unless that is the code page: a name that does not
    // convert is shown as its bytes and refused in kebunpack's words.
    keb::CodePage codePage;
    std::string codePageName;
    bool codePageChosen = false;  // false: the ANSI code page
    // One flag per directory node of the model, set when fillTree has inserted that node's
    // children, so a node expanded again is not filled twice.
    std::vector<bool> treeFilled;
    // The preview's image, premultiplied onto the window's colour, and its size.
    HBITMAP bitmap = nullptr;
    int bitmapWidth = 0, bitmapHeight = 0;
    // The extraction or test that runs in the background.
    std::thread worker;
    // Owned by the program from startRun until finishRun, which frees it after joining the worker;
    // the worker holds only a copy of this pointer.
    RunReporter* run = nullptr;
    bool running = false;
    bool testing = false;
    // The folder of the run, kept for the wording of a failure to write into it.
    std::string runDestination;
    std::string pendingOpen;
    // summary and runOpened are written by the worker and read by finishRun only after join, which
    // orders the two threads.
    keb::RunSummary summary;
    keb::Status runOpened;
};

App app;

// The screen's dots per inch (96 at 100 %): sizes are given for 96 and scaled.
int screenDpi() {
    // Measured once, at the first call, and kept for every later call.
    static int dpi = 0;
    if (dpi == 0) {
        HDC screen = GetDC(nullptr);
        dpi = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(nullptr, screen);
        if (dpi <= 0) dpi = 96;
    }
    return dpi;
}

// MulDiv rounds the product: at 144 dpi scaled(10) is 15, at 120 dpi scaled(90) is 113.
int scaled(int pixels) { return MulDiv(pixels, screenDpi(), 96); }

// `text` broken into lines that a message box shows within the work area: a line wider than most of
// its width is broken at the last space or separator that fits (or within a word that alone is too
// wide, such as a long path), and lines beyond its height are left out, with their number said.
std::wstring fitToWorkArea(const std::wstring& text) {
    // Used as is when the system cannot give the work area.
    RECT work = {0, 0, 800, 600};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The rest of the width is the box's frame, its icon and margins.
    const int room = std::max<int>(scaled(160), (work.right - work.left) * 3 / 4 - scaled(90));
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW measures = {};
    GetTextMetricsW(dc, &measures);
    // The line height of the message box's font, at least 1 so the division below can't be by
    // zero; a 1040-pixel-high work area with 16-pixel lines gives (1040 - 140) / 16 = 56 lines,
    // and never fewer than 4.
    const int lineHeight = std::max<int>(1, measures.tmHeight);
    const std::size_t maxLines =
        static_cast<std::size_t>(std::max<int>(4, ((work.bottom - work.top) - scaled(140)) / lineHeight));
    const auto width = [&](const std::wstring& line, std::size_t length) {
        SIZE size = {};
        GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(length), &size);
        return static_cast<int>(size.cx);
    };
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    // Splits on LF; "<=" makes a text ending in LF give a last empty line, and an empty text gives
    // one empty line.
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        // A line of one character is kept even when too wide, so the loop always ends.
        while (line.size() > 1 && width(line, line.size()) > room) {
            // The longest start of the line that fits, by halves.
            std::size_t low = 1, high = line.size();
            while (low + 1 < high) {
                const std::size_t middle = (low + high) / 2;
                (width(line, middle) <= room ? low : high) = middle;
            }
            std::size_t cut = low;
            // Looks back only over the second half of what fits: with low 40, a space at index 30
            // cuts 31 characters (the space stays at the end), while one at index 10 is not taken
            // and the line is cut at 40, within the word.
            for (std::size_t k = low; k > low / 2; --k) {
                if (line[k - 1] == L' ' || line[k - 1] == L'\\') {
                    cut = k;
                    break;
                }
            }
            lines.push_back(line.substr(0, cut));
            line.erase(0, cut);
        }
        lines.push_back(line);
        start = end + 1;
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    std::wstring out;
    // When lines exceed the limit, one line less is shown and a summary line takes the last place:
    // 100 lines with a limit of 56 show 55 and "... and 45 more lines."
    const std::size_t shown = lines.size() > maxLines ? maxLines - 1 : lines.size();
    for (std::size_t i = 0; i < shown; ++i) out += (i == 0 ? L"" : L"\n") + lines[i];
    if (shown < lines.size()) out += L"\n... and " + thousands(lines.size() - shown) + L" more lines.";
    return out;
}

// A message box over the window, fitted to the work area; the control that had the keyboard
// focus has it again afterwards (the list, when none had).
int messageBox(const std::wstring& text, UINT style) {
    // Taken before the box, which moves the focus to itself.
    HWND focus = GetFocus();
    const int answer = MessageBoxW(app.main, fitToWorkArea(text).c_str(), kTitle, style);
    // The old focus is given back only if it is still a shown window inside the main window;
    // otherwise the list takes it.
    if (focus == nullptr || !IsWindow(focus) || !IsWindowVisible(focus) || GetAncestor(focus, GA_ROOT) != app.main)
        focus = app.list;
    if (app.main != nullptr && focus != nullptr) SetFocus(focus);
    return answer;
}

void message(const std::string& text, UINT icon = MB_ICONERROR) { messageBox(wide(text), MB_OK | icon); }

void setStatus(int part, const std::wstring& text) {
    SendMessageW(app.status, SB_SETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text.c_str()));
}

// Row numbers of the list are turned into entry numbers of the model; a row at or past rowCount is
// skipped.
std::vector<std::uint32_t> selectedEntries() {
    std::vector<std::uint32_t> chosen;
    int item = -1;
    while ((item = ListView_GetNextItem(app.list, item, LVNI_SELECTED)) != -1) {
        if (static_cast<std::size_t>(item) < app.model.rowCount())
            chosen.push_back(app.model.rowEntry(static_cast<std::size_t>(item)));
    }
    return chosen;
}

void updateStatus() {
    // Part 0 counts rows and bytes, part 1 the selection; part 2 belongs to the preview.
    if (!app.model.isOpen()) {
        setStatus(0, L"No archive open");
        setStatus(1, L"");
        return;
    }
    // Bytes that the file holds: an entry whose data runs past its end counts what is there.
    std::wstring rows = thousands(app.model.rowCount()) + L" of " + thousands(app.model.entryCount()) + L" entries, " +
                        thousands(app.model.rowsTotalSize()) + L" bytes";
    if (app.model.rowsCutShort() > 0) rows += L", " + thousands(app.model.rowsCutShort()) + L" cut short";
    setStatus(0, rows + (app.model.loading() ? L", reading..." : L""));
    const UINT selected = ListView_GetSelectedCount(app.list);
    std::uint64_t bytes = 0;
    if (selected > 0) {
        // Adds presentSize, so for an entry cut short only the bytes the file holds are counted.
        for (const std::uint32_t entry : selectedEntries()) bytes += app.model.presentSize(entry);
    }
    setStatus(1, thousands(selected) + L" selected, " + thousands(bytes) + L" bytes");
}

void refreshList() {
    // The list has no data of its own (LVS_OWNERDATA); setting the count makes it ask for each
    // shown cell through LVN_GETDISPINFOW.
    ListView_SetItemCountEx(app.list, static_cast<int>(app.model.rowCount()), 0);
    // After a sort, a filter or another directory the same row numbers point at other entries, so
    // any selection is cleared rather than left on them.
    if (ListView_GetSelectedCount(app.list) > 0) ListView_SetItemState(app.list, -1, 0, LVIS_SELECTED);
    InvalidateRect(app.list, nullptr, TRUE);
    updateStatus();
}

// Frees the previous preview image and puts the text pane back in its place, empty.
void clearPreview() {
    if (app.bitmap != nullptr) DeleteObject(app.bitmap);
    app.bitmap = nullptr;
    ShowWindow(app.image, SW_HIDE);
    ShowWindow(app.text, SW_SHOW);
    SetWindowTextW(app.text, L"");
    setStatus(2, L"");
}

// Decodes an image with WIC into a bitmap premultiplied onto the window's colour.
bool decodeImage(const std::string& bytes) {
    // COM is initialised in WinMain by OleInitialize; if the factory can't be made, the entry is
    // previewed in hex.
    IWICImagingFactory* factory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory))))
        return false;
    bool decoded = false;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    // Each step runs only if the one before succeeded; whatever was made is released below either
    // way. Only the first frame is shown.
    if (SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                               static_cast<DWORD>(bytes.size()))) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom))) {
        UINT width = 0, height = 0;
        converter->GetSize(&width, &height);
        // Caps each side so the buffer size computed below stays within a UINT: 16384 x 16384 x 4
        // is 1,073,741,824 bytes.
        if (width > 0 && height > 0 && width <= 16384 && height <= 16384) {
            BITMAPINFO info = {};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = static_cast<LONG>(width);
            // A negative height makes the DIB top-down, so its rows are in the order CopyPixels
            // writes them.
            info.bmiHeader.biHeight = -static_cast<LONG>(height);
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            void* bits = nullptr;
            HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
            if (bitmap != nullptr &&
                SUCCEEDED(converter->CopyPixels(nullptr, width * 4, width * height * 4, static_cast<BYTE*>(bits)))) {
                const COLORREF back = GetSysColor(COLOR_WINDOW);
                BYTE* pixel = static_cast<BYTE*>(bits);
                // Composites each pixel over the window's colour: a premultiplied channel is
                // already colour times alpha, so adding (255 - alpha) times the background gives
                // the blend. A fully transparent pixel (alpha 0, channels 0) becomes the
                // background; an opaque one (alpha 255) is unchanged; the sum never passes 255
                // because a channel is at most alpha.
                for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i, pixel += 4) {
                    const int alpha = pixel[3];
                    pixel[0] = static_cast<BYTE>(pixel[0] + (255 - alpha) * GetBValue(back) / 255);
                    pixel[1] = static_cast<BYTE>(pixel[1] + (255 - alpha) * GetGValue(back) / 255);
                    pixel[2] = static_cast<BYTE>(pixel[2] + (255 - alpha) * GetRValue(back) / 255);
                }
                // The bitmap is kept in app for imageProcedure and freed by clearPreview before
                // the next preview.
                app.bitmap = bitmap;
                app.bitmapWidth = static_cast<int>(width);
                app.bitmapHeight = static_cast<int>(height);
                decoded = true;
            } else if (bitmap != nullptr) {
                DeleteObject(bitmap);
            }
        }
    }
    if (converter) converter->Release();
    if (frame) frame->Release();
    if (decoder) decoder->Release();
    if (stream) stream->Release();
    factory->Release();
    return decoded;
}

void showPreview() {
    clearPreview();
    // The focused row, not the selection, decides what is previewed.
    const int item = ListView_GetNextItem(app.list, -1, LVNI_FOCUSED);
    if (item < 0 || static_cast<std::size_t>(item) >= app.model.rowCount()) return;
    const std::uint32_t entry = app.model.rowEntry(static_cast<std::size_t>(item));
    const keb::viewer::Preview preview = app.model.preview(entry);
    std::wstring kind = wide(keb::viewer::previewKindName(preview.kind));
    if (preview.cut) kind += L", first " + thousands(preview.bytes.size()) + L" bytes";
    // A failed read still shows its kind, with the status's words added.
    if (!preview.status) kind += L", " + wide(preview.status.message());
    setStatus(2, kind);
    switch (preview.kind) {
        case PreviewKind::Empty: return;
        case PreviewKind::Text:
            SetWindowTextW(app.text, withCrLf(decodeText(preview.bytes, app.codePageName)).c_str());
            return;
        case PreviewKind::Hex: break;
        // Every other kind is tried as an image; one that WIC can't decode falls through to the
        // hex view with a note in the status bar.
        default:
            if (decodeImage(preview.bytes)) {
                ShowWindow(app.text, SW_HIDE);
                ShowWindow(app.image, SW_SHOW);
                InvalidateRect(app.image, nullptr, TRUE);
                return;
            }
            setStatus(2, kind + L" that Windows cannot decode");
            break;
    }
    // A hex view of the first 64 KiB: more would only be scrolled past.
    SetWindowTextW(app.text, withCrLf(wide(keb::viewer::hexDump(preview.bytes, 4096))).c_str());
}

// The tree's children of `node` under `item`, inserted when it is first expanded.
void fillTree(HTREEITEM item, std::uint32_t node) {
    // A node past the end of treeFilled is filled each time it is expanded.
    if (node < app.treeFilled.size() && app.treeFilled[node]) return;
    if (node < app.treeFilled.size()) app.treeFilled[node] = true;
    // Walks the node's children through firstChild and nextSibling; 0 ends the chain, since node 0
    // is the root and is no one's child.
    for (std::uint32_t child = app.model.directory(node).firstChild; child != 0;
         child = app.model.directory(child).nextSibling) {
        const std::wstring name = wide(keb::shownName(std::string(app.model.directoryName(child))));
        TVINSERTSTRUCTW insert = {};
        insert.hParent = item;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
        insert.item.pszText = const_cast<wchar_t*>(name.c_str());
        // The directory node number is kept in the item, where TVN_ITEMEXPANDINGW and
        // TVN_SELCHANGEDW read it back.
        insert.item.lParam = static_cast<LPARAM>(child);
        // Gives the item an expand button before its children are inserted, only when the
        // directory has subdirectories.
        insert.item.cChildren = app.model.directory(child).firstChild != 0 ? 1 : 0;
        SendMessageW(app.tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert));
    }
}

void fillTreeRoot() {
    // The tree is cleared and treeFilled resized even when no archive is open, so a failed open
    // leaves an empty tree.
    TreeView_DeleteAllItems(app.tree);
    app.treeFilled.assign(app.model.directoryCount(), false);
    if (!app.model.isOpen()) return;
    std::string path = app.model.path();
    const std::size_t slash = path.find_last_of("\\/");
    // The root's label is the archive's file name after the last slash or backslash:
    // "C:\data\a.keb" shows as "a.keb".
    const std::wstring name = wide(slash == std::string::npos ? path : path.substr(slash + 1));
    TVINSERTSTRUCTW insert = {};
    insert.hParent = TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
    insert.item.pszText = const_cast<wchar_t*>(name.c_str());
    insert.item.lParam = 0;
    insert.item.cChildren = app.model.directory(0).firstChild != 0 ? 1 : 0;
    HTREEITEM root = reinterpret_cast<HTREEITEM>(SendMessageW(app.tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    fillTree(root, 0);
    TreeView_Expand(app.tree, root, TVE_EXPAND);
    TreeView_SelectItem(app.tree, root);
}

// Opens (or reads again) an archive; a failure leaves the window as it was, with a message.
void openArchive(const std::string& path) {
    // Ignored during a run, since the worker thread is using the model.
    if (app.running) return;
    const keb::viewer::OpenReport report =
        app.model.open(path, app.codePage.isOpen() ? &app.codePage : nullptr, kFirstEntries);
    clearPreview();
    if (!report.opened) {
        fillTreeRoot();
        refreshList();
        SetWindowTextW(app.main, kTitle);
        message(report.message);
        return;
    }
    // Directory 0, the root, is listed first.
    app.model.setDirectory(0);
    std::wstring title = wide(path) + L" - " + kTitle;
    if (app.codePageChosen) title += L" (" + wide(app.codePageName) + L")";
    SetWindowTextW(app.main, title.c_str());
    if (app.model.loading()) {
        // The first rows are shown now; the rest are read in steps between the window's messages.
        TreeView_DeleteAllItems(app.tree);
        refreshList();
        PostMessageW(app.main, kLoadMore, 0, 0);
        return;
    }
    fillTreeRoot();
    refreshList();
    // A warning from a successful open is shown after the window shows the archive.
    if (!report.message.empty()) message(report.message, MB_ICONWARNING);
}

void loadMore() {
    if (!app.model.loading()) return;
    keb::viewer::OpenReport report;
    // Reads up to kEntriesPerStep more records; done is true when none are left, and any warning
    // is put in report.
    const bool done = app.model.readMore(kEntriesPerStep, report);
    // These flags keep the scroll position and avoid redrawing the whole list each time rows are
    // added.
    ListView_SetItemCountEx(app.list, static_cast<int>(app.model.rowCount()), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    if (!done) {
        updateStatus();
        PostMessageW(app.main, kLoadMore, 0, 0);
        return;
    }
    fillTreeRoot();
    refreshList();
    if (!report.message.empty()) message(report.message, MB_ICONWARNING);
}

// Reopens the same path, so an edit, a new code page or a change on disk is read in full again.
void reload() {
    if (app.model.isOpen()) openArchive(std::string(app.model.path()));
}

// The system's folder picker; "" when cancelled.
std::string pickFolder(const wchar_t* title) {
    std::string chosen;
    IFileOpenDialog* dialog = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                   reinterpret_cast<void**>(&dialog)))) {
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        // FOS_FORCEFILESYSTEM keeps the choice to folders with a file system path, the only kind
        // SIGDN_FILESYSPATH can give.
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
        dialog->SetTitle(title);
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->Show(app.main)) && SUCCEEDED(dialog->GetResult(&item))) {
            wchar_t* path = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                chosen = narrow(path);
                CoTaskMemFree(path);
            }
            item->Release();
        }
        dialog->Release();
    }
    return chosen;
}

// The system's file picker: one or several files; empty when cancelled.
std::vector<std::string> pickFiles(const wchar_t* title, bool several, const wchar_t* filter) {
    // 65536 wide characters of room for the paths of a multiple choice.
    std::vector<wchar_t> buffer(65536, L'\0');
    OPENFILENAMEW open = {};
    open.lStructSize = sizeof open;
    open.hwndOwner = app.main;
    open.lpstrFilter = filter;
    open.lpstrFile = buffer.data();
    open.nMaxFile = static_cast<DWORD>(buffer.size());
    open.lpstrTitle = title;
    open.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER | (several ? OFN_ALLOWMULTISELECT : 0);
    std::vector<std::string> files;
    if (!GetOpenFileNameW(&open)) return files;
    const std::wstring first(buffer.data());
    const wchar_t* next = buffer.data() + first.size() + 1;
    // One file chosen: the buffer holds its full path followed by an empty string.
    if (*next == L'\0') {
        files.push_back(narrow(first));
        return files;
    }
    // Several files: the buffer holds the folder, then each name, then an empty string, so
    // "C:\in", "a.txt", "b.txt" give "C:\in\a.txt" and "C:\in\b.txt".
    for (; *next != L'\0'; next += std::wcslen(next) + 1) files.push_back(narrow(first + L"\\" + next));
    return files;
}

// Places the text, the bar and Cancel (bottom right) inside the progress window, with scaled
// margins.
void layoutProgress() {
    RECT area;
    GetClientRect(app.progress, &area);
    const int margin = scaled(10);
    MoveWindow(app.progressText, margin, margin, area.right - 2 * margin, scaled(18), TRUE);
    MoveWindow(app.progressBar, margin, margin + scaled(24), area.right - 2 * margin, scaled(20), TRUE);
    MoveWindow(GetDlgItem(app.progress, IDCANCEL), area.right - margin - scaled(90), area.bottom - margin - scaled(26),
               scaled(90), scaled(26), TRUE);
}

// Runs an extraction (or a test, with no destination) in the background, with a progress window.
void startRun(const std::vector<std::uint32_t>& chosen, const std::string& destination, bool testOnly) {
    // Only one run at a time; the check also keeps the command inert with no archive open.
    if (app.running || !app.model.isOpen()) return;
    app.running = true;
    app.testing = testOnly;
    app.runDestination = destination;
    app.run = new RunReporter(app.model.path(), app.codePageName);
    RECT owner;
    GetWindowRect(app.main, &owner);
    const int width = scaled(420), height = scaled(120);
    // Centred over the main window, which owns it, so it stays above it.
    app.progress = CreateWindowExW(WS_EX_DLGMODALFRAME, kProgressClass, testOnly ? L"Testing" : L"Extracting",
                                   WS_POPUP | WS_CAPTION | WS_VISIBLE, (owner.left + owner.right - width) / 2,
                                   (owner.top + owner.bottom - height) / 2, width, height, app.main, nullptr,
                                   app.instance, nullptr);
    app.progressText = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, app.progress,
                                       reinterpret_cast<HMENU>(IDC_PROGRESS_TEXT), app.instance, nullptr);
    app.progressBar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, app.progress,
                                      reinterpret_cast<HMENU>(IDC_PROGRESS), app.instance, nullptr);
    CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0,
                    app.progress, reinterpret_cast<HMENU>(IDCANCEL), app.instance, nullptr);
    for (HWND child : {app.progressText, app.progressBar, GetDlgItem(app.progress, IDCANCEL)})
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    // The bar runs from 0 to 1000 so updateProgress can show tenths of a percent.
    SendMessageW(app.progressBar, PBM_SETRANGE32, 0, 1000);
    layoutProgress();
    // Disabling the main window makes the progress window act as modal while the message loop
    // keeps running.
    EnableWindow(app.main, FALSE);
    SetTimer(app.main, kProgressTimer, 100, nullptr);
    RunReporter* reporter = app.run;
    // chosen and destination are captured by value, so the thread has copies that outlive this
    // call. An empty chosen with a destination extracts every entry.
    app.worker = std::thread([chosen, destination, testOnly, reporter]() {
        if (testOnly) {
            app.summary = app.model.test(*reporter, app.runOpened);
        } else {
            app.summary = app.model.extract(chosen, destination, *reporter, app.runOpened);
        }
        // Posted, not sent, so finishRun runs on the UI thread after the worker's last write.
        PostMessageW(app.main, kRunDone, 0, 0);
    });
}

void finishRun() {
    // Joining first makes the worker's writes to app.summary and app.runOpened visible here.
    if (app.worker.joinable()) app.worker.join();
    KillTimer(app.main, kProgressTimer);
    // The main window is enabled before the progress window is destroyed, so the activation
    // returns to it.
    EnableWindow(app.main, TRUE);
    DestroyWindow(app.progress);
    app.progress = nullptr;
    SetForegroundWindow(app.main);
    SetFocus(app.list);
    // Takes ownership of the reporter, which is freed when this function returns.
    std::unique_ptr<RunReporter> reporter(app.run);
    app.run = nullptr;
    app.running = false;
    const std::string archive = keb::shownName(app.model.path());
    std::string text;
    // When the archive could not be opened, or the destination not written, that single reason is
    // the whole message.
    if (!app.runOpened) {
        text = app.testing ? keb::openFailureText(keb::OpenFailure::ReadFailed, archive.c_str(), app.runOpened.message())
                           : "Can't extract into directory '" + keb::shownName(app.runDestination) + "': " +
                                 app.runOpened.message() + ".";
    } else {
        // At most 30 problem lines: 45 problems show 30 and "... and 15 more."
        const std::size_t shown = std::min<std::size_t>(reporter->problems.size(), 30);
        for (std::size_t i = 0; i < shown; ++i) text += reporter->problems[i] + "\n";
        if (reporter->problems.size() > shown)
            text += "... and " + std::to_string(reporter->problems.size() - shown) + " more.\n";
        if (app.summary.outcome == keb::RunOutcome::Cancelled) text += "Cancelled.\n";
        if (app.testing) {
            // A clean test replaces the text with one line giving the count of Done events.
            if (app.summary.problems == 0 && app.summary.outcome == keb::RunOutcome::Finished)
                text = "KEB file '" + archive + "' is sound: " + std::to_string(reporter->done) + " files checked.";
            else if (app.summary.outcome == keb::RunOutcome::Finished)
                text += "\nKEB file '" + archive + "' has problems in " + std::to_string(app.summary.problems) +
                        " of " + std::to_string(app.summary.chosen) + " files.";
        }
    }
    // The information icon only for a run that opened and had no problems; no box at all when
    // there is nothing to say, as after a clean extraction.
    if (!text.empty()) message(text, app.runOpened && app.summary.problems == 0 ? MB_ICONINFORMATION : MB_ICONWARNING);
}

void updateProgress() {
    if (app.run == nullptr || app.progress == nullptr) return;
    const std::uint32_t index = app.run->index.load(), count = app.run->count.load();
    // Widened to 64 bits because index * 1000 can pass 32 bits; entry 250 of 1000 puts the bar at
    // 250 of 1000.
    SendMessageW(app.progressBar, PBM_SETPOS, count == 0 ? 0 : static_cast<WPARAM>(std::uint64_t(index) * 1000 / count), 0);
    const std::wstring text = L"Entry " + thousands(index) + L" of " + thousands(count);
    SetWindowTextW(app.progressText, text.c_str());
}

void extractCommand(bool all) {
    if (!app.model.isOpen() || app.running) return;
    // An empty list with all set means every entry.
    const std::vector<std::uint32_t> chosen = all ? std::vector<std::uint32_t>() : selectedEntries();
    if (!all && chosen.empty()) {
        message("Select the entries to extract first, or use Extract all.", MB_ICONINFORMATION);
        return;
    }
    const std::string folder = pickFolder(L"Extract into");
    // Cancelling the folder picker gives "" and nothing is run.
    if (!folder.empty()) startRun(chosen, folder, false);
}

void showEditOutcome(const keb::Status& status, const EditReporter& reporter, const std::string& refusal) {
    // The archive is read again even after a failed edit, so the window always shows what is on
    // disk.
    reload();
    if (status) return;
    std::string text = "KEB file '" + keb::shownName(app.model.path()) + "' was not changed";
    if (!refusal.empty()) {
        // A refusal given by the caller is shown inline, as "was not changed: <reason>.";
        // otherwise the reporter's lines follow, or the status's own words when there are none.
        text += ": " + refusal + ".";
    } else {
        text += ".\n";
        for (const std::string& line : reporter.lines) text += "\n" + line;
        if (reporter.lines.empty() && status.message()[0] != '\0') text += std::string("\n") + status.message();
    }
    message(text);
}

void addPaths(const std::vector<std::string>& paths) {
    if (paths.empty() || !app.model.isOpen() || app.running) return;
    // The edit runs on the UI thread, so the window does not respond until addFiles returns.
    HCURSOR old = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    EditReporter reporter;
    const keb::Status status = app.model.addFiles(paths, reporter);
    SetCursor(old);
    showEditOutcome(status, reporter, std::string());
}

void replaceCommand() {
    if (!app.model.isOpen() || app.running) return;
    const std::vector<std::uint32_t> chosen = selectedEntries();
    if (chosen.size() != 1) {
        message("Select the one entry to replace.", MB_ICONINFORMATION);
        return;
    }
    const std::vector<std::string> files = pickFiles(L"Replace with", false, L"All files\0*.*\0");
    if (files.empty()) return;
    EditReporter reporter;
    const keb::Status status = app.model.replaceEntry(chosen[0], files[0], reporter);
    // An InvalidArgument with no event lines is taken as a refusal of the replacement itself and
    // worded inline.
    showEditOutcome(status, reporter, status.code() == keb::Status::Code::InvalidArgument && reporter.lines.empty()
                                          ? std::string(status.message())
                                          : std::string());
}

void deleteCommand() {
    if (!app.model.isOpen() || app.running) return;
    const std::vector<std::uint32_t> chosen = selectedEntries();
    if (chosen.empty()) return;
    const std::wstring question = L"Delete " + thousands(chosen.size()) + (chosen.size() == 1 ? L" entry" : L" entries") +
                                  L" from the archive?";
    // MB_DEFBUTTON2 makes No the default, so Enter alone does not delete.
    if (messageBox(question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) return;
    EditReporter reporter;
    const keb::Status status = app.model.deleteEntries(chosen, reporter);
    showEditOutcome(status, reporter, std::string());
}

// Opens the code page of the menu's choice (0: the ANSI code page); false, with the tools' words,
// when the system has none of that name.
bool openCodePage(int choice) {
    // Choice 0 takes the platform's default name; the others come from kCodePages.
    const std::string name = choice == 0 ? keb::platform::defaultNameCodePage() : std::string(kCodePages[choice]);
    keb::CodePage opened;
    if (keb::CodePage::open(name.c_str(), opened) != keb::CodePageChoice::Chosen) {
        message("Unknown code page '" + keb::shownName(name) + "'.");
        return false;
    }
    // app.codePage changes only after the open succeeded, so a failure keeps the code page in use.
    app.codePage = std::move(opened);
    app.codePageName = name;
    app.codePageChosen = choice != 0;
    return true;
}

void chooseCodePage(int choice) {
    // Out-of-range choices and choices during a run are ignored.
    if (app.running || choice < 0 || choice >= kCodePageCount) return;
    if (!openCodePage(choice)) return;
    // The menu mark moves only after the code page opened.
    CheckMenuRadioItem(GetMenu(app.main), IDM_CODE_PAGE, IDM_CODE_PAGE + kCodePageCount - 1, IDM_CODE_PAGE + choice,
                       MF_BYCOMMAND);
    // Names are read again in the new code page.
    reload();
}

HMENU buildMenu() {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, IDM_OPEN, L"&Open...\tCtrl+O");
    AppendMenuW(file, MF_STRING, IDM_RELOAD, L"&Reload\tF5");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, IDM_EXIT, L"E&xit\tAlt+F4");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    HMENU actions = CreatePopupMenu();
    AppendMenuW(actions, MF_STRING, IDM_EXTRACT_SELECTED, L"&Extract selected...\tCtrl+E");
    AppendMenuW(actions, MF_STRING, IDM_EXTRACT_ALL, L"Extract &all...\tCtrl+Shift+E");
    AppendMenuW(actions, MF_STRING, IDM_TEST, L"&Test archive\tCtrl+T");
    AppendMenuW(actions, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(actions, MF_STRING, IDM_ADD_FILES, L"Add &files...\tIns");
    AppendMenuW(actions, MF_STRING, IDM_ADD_FOLDER, L"Add f&older...\tShift+Ins");
    AppendMenuW(actions, MF_STRING, IDM_REPLACE, L"&Replace selected...\tCtrl+R");
    AppendMenuW(actions, MF_STRING, IDM_DELETE, L"&Delete selected\tDel");
    AppendMenuW(actions, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(actions, MF_STRING, IDM_SELECT_ALL, L"Select a&ll\tCtrl+A");
    AppendMenuW(actions, MF_STRING, IDM_FIND, L"F&ilter\tCtrl+F");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(actions), L"&Archive");
    HMENU view = CreatePopupMenu();
    HMENU pages = CreatePopupMenu();
    for (int i = 0; i < kCodePageCount; ++i) {
        const std::wstring label =
            i == 0 ? L"&ANSI code page (" + wide(keb::platform::defaultNameCodePage()) + L")" : wide(kCodePages[i]);
        // Item IDs are contiguous from IDM_CODE_PAGE, the order of kCodePages.
        AppendMenuW(pages, MF_STRING, IDM_CODE_PAGE + i, label.c_str());
        if (i == 0) AppendMenuW(pages, MF_SEPARATOR, 0, nullptr);
    }
    // Marks the first choice, the code page that WinMain opens at start.
    CheckMenuRadioItem(pages, IDM_CODE_PAGE, IDM_CODE_PAGE + kCodePageCount - 1, IDM_CODE_PAGE, MF_BYCOMMAND);
    AppendMenuW(view, MF_POPUP, reinterpret_cast<UINT_PTR>(pages), L"&Code page");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(view), L"&View");
    HMENU help = CreatePopupMenu();
    AppendMenuW(help, MF_STRING, IDM_ABOUT, L"&About kebview");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"&Help");
    return bar;
}

// The window's keys (withEditKeys: also those that an edit control takes for its own).
HACCEL buildAccelerators(bool withEditKeys) {
    // Del and Ctrl+A are not here: the list handles them in LVN_KEYDOWN, so in the filter box they
    // stay the edit control's.
    std::vector<ACCEL> keys = {
        {FCONTROL | FVIRTKEY, 'O', IDM_OPEN},
        {FVIRTKEY, VK_F5, IDM_RELOAD},
        {FCONTROL | FVIRTKEY, 'E', IDM_EXTRACT_SELECTED},
        {FCONTROL | FSHIFT | FVIRTKEY, 'E', IDM_EXTRACT_ALL},
        {FCONTROL | FVIRTKEY, 'T', IDM_TEST},
        {FCONTROL | FVIRTKEY, 'R', IDM_REPLACE},
        {FCONTROL | FVIRTKEY, 'F', IDM_FIND},
    };
    if (withEditKeys) {
        // Only in the table used when no edit control has the focus; there Ins and Shift+Ins
        // paste.
        keys.push_back({FVIRTKEY, VK_INSERT, IDM_ADD_FILES});
        keys.push_back({FSHIFT | FVIRTKEY, VK_INSERT, IDM_ADD_FOLDER});
    }
    return CreateAcceleratorTableW(keys.data(), static_cast<int>(keys.size()));
}

void layout() {
    RECT area;
    GetClientRect(app.main, &area);
    // A status bar sizes and places itself at the bottom on WM_SIZE; its height is then read from
    // its window rectangle.
    SendMessageW(app.status, WM_SIZE, 0, 0);
    RECT bar;
    GetWindowRect(app.status, &bar);
    const int statusHeight = bar.bottom - bar.top;
    const int margin = scaled(4), filterHeight = scaled(24);
    const int height = area.bottom - statusHeight;
    // Shares of the client width: at 1000 pixels the tree takes 150, the preview 250 and the list
    // the 600 between them.
    const int treeWidth = area.right * 3 / 20, previewWidth = area.right / 4;
    MoveWindow(app.filter, margin, margin, area.right - 2 * margin, filterHeight, TRUE);
    const int top = filterHeight + 2 * margin;
    const int rest = std::max(0, height - top);
    MoveWindow(app.tree, 0, top, treeWidth, rest, TRUE);
    MoveWindow(app.list, treeWidth, top, area.right - treeWidth - previewWidth, rest, TRUE);
    MoveWindow(app.text, area.right - previewWidth, top, previewWidth, rest, TRUE);
    // The text and image panes share one place; showPreview and clearPreview show one of them at a
    // time.
    MoveWindow(app.image, area.right - previewWidth, top, previewWidth, rest, TRUE);
    // Status parts end at 400 and 750 of a 1000-pixel width; -1 runs the last part to the right
    // edge.
    const int parts[] = {area.right * 2 / 5, area.right * 3 / 4, -1};
    SendMessageW(app.status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
}

void saveSettings() {
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    // Nothing is saved if the placement cannot be read or the key cannot be made.
    if (!GetWindowPlacement(app.main, &placement)) return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExW(key, L"Placement", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&placement), sizeof placement);
    RegCloseKey(key);
}

bool loadSettings(WINDOWPLACEMENT& placement) {
    DWORD size = sizeof placement;
    DWORD type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    const LONG read =
        RegQueryValueExW(key, L"Placement", nullptr, &type, reinterpret_cast<BYTE*>(&placement), &size);
    RegCloseKey(key);
    // A value of another type, another size or a different length field is not used, so the window
    // then opens at its default place.
    return read == ERROR_SUCCESS && type == REG_BINARY && size == sizeof placement && placement.length == sizeof placement;
}

void createChildren(HWND window) {
    app.filter = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                                 0, 0, 0, 0, window, reinterpret_cast<HMENU>(IDC_FILTER), app.instance, nullptr);
    SendMessageW(app.filter, EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(L"Filter: NAME patterns, * and ? within a part, separated by spaces"));
    app.tree = CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                                   TVS_SHOWSELALWAYS,
                               0, 0, 0, 0, window, reinterpret_cast<HMENU>(IDC_TREE), app.instance, nullptr);
    // LVS_OWNERDATA makes the list virtual: it stores only a row count, and each cell is asked for
    // when drawn.
    app.list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS,
                               0, 0, 0, 0, window, reinterpret_cast<HMENU>(IDC_LIST), app.instance, nullptr);
    // With LVS_EX_HEADERDRAGDROP the columns can be reordered on screen; notifications still give
    // the original column numbers.
    ListView_SetExtendedListViewStyle(app.list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_HEADERDRAGDROP);
    for (int i = 0; i < kColumnCount; ++i) {
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.pszText = const_cast<wchar_t*>(kColumns[i].title);
        column.cx = scaled(kColumns[i].width);
        column.fmt = kColumns[i].format;
        SendMessageW(app.list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    }
    app.text = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                                   ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                               0, 0, 0, 0, window, reinterpret_cast<HMENU>(IDC_PREVIEW_TEXT), app.instance, nullptr);
    // Raises the edit control's limit on text so a long preview is not cut short.
    SendMessageW(app.text, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    // Made without WS_VISIBLE: the image pane is shown only while a decoded image is previewed.
    app.image = CreateWindowExW(WS_EX_CLIENTEDGE, kImageClass, L"", WS_CHILD, 0, 0, 0, 0, window,
                                reinterpret_cast<HMENU>(IDC_PREVIEW_IMAGE), app.instance, nullptr);
    app.status = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, window,
                                 reinterpret_cast<HMENU>(IDC_STATUS), app.instance, nullptr);
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    for (HWND child : {app.filter, app.tree, app.list, app.status})
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    app.mono = CreateFontW(-scaled(12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Consolas");
    SendMessageW(app.text, WM_SETFONT, reinterpret_cast<WPARAM>(app.mono), TRUE);
    DragAcceptFiles(window, TRUE);
}

LRESULT onNotify(NMHDR* header) {
    if (header->hwndFrom == app.list) {
        switch (header->code) {
            case LVN_GETDISPINFOW: {
                // The list asks for the text of one cell; requests for anything but text, and rows
                // out of range, are left unanswered.
                LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
                if ((item.mask & LVIF_TEXT) == 0 || item.iItem < 0 ||
                    static_cast<std::size_t>(item.iItem) >= app.model.rowCount())
                    return 0;
                const std::size_t row = static_cast<std::size_t>(item.iItem);
                std::string text;
                if (item.iSubItem < 5) {
                    text = app.model.cell(row, kSortColumns[item.iSubItem]);
                } else {
                    text = app.model.problemText(app.model.rowEntry(row));
                }
                const std::wstring shown = wide(text);
                if (item.cchTextMax > 0) {
                    // Copies at most cchTextMax - 1 characters and ends them: with cchTextMax 260,
                    // at most 259 are shown.
                    const std::size_t length = std::min<std::size_t>(shown.size(), static_cast<std::size_t>(item.cchTextMax - 1));
                    std::copy(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(length), item.pszText);
                    item.pszText[length] = L'\0';
                }
                return 0;
            }
            case LVN_COLUMNCLICK: {
                const int column = reinterpret_cast<NMLISTVIEW*>(header)->iSubItem;
                // The Problem column does not sort.
                if (column >= 5) return 0;
                const Column chosen = kSortColumns[column];
                // A click on the sorting column reverses its order; a click on another column
                // sorts it ascending.
                const bool ascending = app.model.sortColumn() == chosen ? !app.model.sortAscending() : true;
                app.model.sortBy(chosen, ascending);
                HWND headerControl = ListView_GetHeader(app.list);
                // Clears the sort arrow from every header item and sets it on the clicked one.
                for (int i = 0; i < kColumnCount; ++i) {
                    HDITEMW item = {};
                    item.mask = HDI_FORMAT;
                    Header_GetItem(headerControl, i, &item);
                    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
                    if (i == column) item.fmt |= ascending ? HDF_SORTUP : HDF_SORTDOWN;
                    Header_SetItem(headerControl, i, &item);
                }
                refreshList();
                return 0;
            }
            case LVN_ITEMCHANGED: {
                const NMLISTVIEW* change = reinterpret_cast<NMLISTVIEW*>(header);
                if ((change->uChanged & LVIF_STATE) != 0) {
                    // Restarting a short timer makes a burst of changes, such as a drag across
                    // many rows, update the status once.
                    SetTimer(app.main, kStatusTimer, 100, nullptr);
                    // The preview changes only when the focused row did, 60 ms after the last
                    // change.
                    if (((change->uNewState ^ change->uOldState) & LVIS_FOCUSED) != 0)
                        SetTimer(app.main, kPreviewTimer, 60, nullptr);
                }
                return 0;
            }
            // A virtual list reports a range selected with Shift by this single notice instead of
            // one per row.
            case LVN_ODSTATECHANGED: SetTimer(app.main, kStatusTimer, 100, nullptr); return 0;
            case LVN_KEYDOWN: {
                const WORD key = reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey;
                if (key == VK_DELETE) deleteCommand();
                // GetKeyState's value is negative while Ctrl is held.
                if (key == 'A' && GetKeyState(VK_CONTROL) < 0) ListView_SetItemState(app.list, -1, LVIS_SELECTED, LVIS_SELECTED);
                return 0;
            }
            case NM_DBLCLK:
            case NM_RETURN: extractCommand(false); return 0;
            case LVN_BEGINDRAG: {
                if (app.running) return 0;
                const std::vector<std::uint32_t> chosen = selectedEntries();
                std::string problems;
                // Nothing is shown for a cancelled drag, which leaves problems empty.
                if (!keb::viewer::dragOut(app.model, chosen, problems) && !problems.empty()) message(problems);
                return 0;
            }
            case NM_CUSTOMDRAW: {
                NMLVCUSTOMDRAW* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
                // Asks for a notice before each row is drawn.
                if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
                if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                    const std::size_t row = static_cast<std::size_t>(draw->nmcd.dwItemSpec);
                    if (row < app.model.rowCount()) {
                        const keb::viewer::EntryRow& entry = app.model.entry(app.model.rowEntry(row));
                        // Marked: extraction refuses it, or its data runs past the end of the file.
                        if (entry.refusal != keb::viewer::Refusal::None || entry.cut != 0) draw->clrText = RGB(176, 0, 0);
                    }
                    return CDRF_DODEFAULT;
                }
                return CDRF_DODEFAULT;
            }
            default: return 0;
        }
    }
    if (header->hwndFrom == app.tree) {
        // Children are inserted only when a node is expanded, not when it collapses.
        if (header->code == TVN_ITEMEXPANDINGW) {
            const NMTREEVIEWW* change = reinterpret_cast<NMTREEVIEWW*>(header);
            if (change->action == TVE_EXPAND)
                fillTree(change->itemNew.hItem, static_cast<std::uint32_t>(change->itemNew.lParam));
            return 0;
        }
        if (header->code == TVN_SELCHANGEDW) {
            const NMTREEVIEWW* change = reinterpret_cast<NMTREEVIEWW*>(header);
            // Lists the selected node's directory and drops the preview of a row that is no longer
            // shown.
            app.model.setDirectory(static_cast<std::uint32_t>(change->itemNew.lParam));
            refreshList();
            clearPreview();
            return 0;
        }
    }
    return 0;
}

void onCommand(int command) {
    // Code page items are told apart by their range before the switch.
    if (command >= IDM_CODE_PAGE && command < IDM_CODE_PAGE + kCodePageCount) {
        chooseCodePage(command - IDM_CODE_PAGE);
        return;
    }
    switch (command) {
        case IDM_OPEN: {
            if (app.running) return;
            const std::vector<std::string> files =
                pickFiles(L"Open a KEB archive", false, L"KEB archives (*.keb)\0*.keb\0All files\0*.*\0");
            if (!files.empty()) openArchive(files[0]);
            return;
        }
        case IDM_RELOAD: reload(); return;
        case IDM_EXIT: DestroyWindow(app.main); return;
        case IDM_EXTRACT_SELECTED: extractCommand(false); return;
        case IDM_EXTRACT_ALL: extractCommand(true); return;
        // A test takes no entries and no destination.
        case IDM_TEST: startRun({}, std::string(), true); return;
        case IDM_ADD_FILES:
            if (app.model.isOpen()) addPaths(pickFiles(L"Add files", true, L"All files\0*.*\0"));
            return;
        case IDM_ADD_FOLDER:
            if (app.model.isOpen()) {
                const std::string folder = pickFolder(L"Add folder");
                if (!folder.empty()) addPaths({folder});
            }
            return;
        case IDM_REPLACE: replaceCommand(); return;
        case IDM_DELETE: deleteCommand(); return;
        case IDM_SELECT_ALL:
            // An item of -1 selects every row of the list.
            ListView_SetItemState(app.list, -1, LVIS_SELECTED, LVIS_SELECTED);
            SetFocus(app.list);
            return;
        case IDM_FIND:
            SetFocus(app.filter);
            // Selects all of the filter's text, so typing replaces it.
            SendMessageW(app.filter, EM_SETSEL, 0, -1);
            return;
        case IDM_ABOUT:
            message("kebview " KEB_VERSION_TEXT "\nBrowses, previews, extracts and edits KEB archives.\n\n"
                    "Entries shown in red are refused by extraction; the Refused column says why.",
                    MB_ICONINFORMATION);
            return;
        default: return;
    }
}

void onDrop(HDROP drop) {
    // An index of 0xFFFFFFFF asks for the number of files dropped.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    std::vector<std::string> paths;
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        // length excludes the terminator, so the buffer has one more character, cut off again
        // afterwards.
        std::wstring path(length + 1, L'\0');
        DragQueryFileW(drop, i, &path[0], length + 1);
        path.resize(length);
        paths.push_back(narrow(path));
    }
    // The drop is released before any message box is shown.
    DragFinish(drop);
    if (paths.empty() || app.running) return;
    // One archive dropped on a window without one, or any .keb: it is opened; other files are added
    // to the open archive, once asked.
    const std::string& first = paths[0];
    // The extension is compared without regard to case, so "A.KEB" counts.
    const bool keb = first.size() > 4 && _stricmp(first.c_str() + first.size() - 4, ".keb") == 0;
    // So a single .keb replaces an open archive, while several files, even if the first is a .keb,
    // are offered for adding.
    if (!app.model.isOpen() || (paths.size() == 1 && keb)) {
        openArchive(first);
        return;
    }
    const std::wstring question = L"Add " + thousands(paths.size()) + L" dropped item(s) to the archive?";
    if (messageBox(question, MB_YESNO | MB_ICONQUESTION) == IDYES) addPaths(paths);
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            // Set before the children are made, so helpers that use app.main work during creation.
            app.main = window;
            createChildren(window);
            return 0;
        case WM_SIZE: layout(); return 0;
        case WM_DPICHANGED: {
            // Moved to a screen of another scale: take the size the system suggests for it.
            const RECT* suggested = reinterpret_cast<RECT*>(lParam);
            // The rectangle comes in lParam; moving there sends WM_SIZE, which lays the children
            // out again.
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_GETMINMAXINFO: {
            MINMAXINFO* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize.x = scaled(480);
            info->ptMinTrackSize.y = scaled(300);
            return 0;
        }
        case WM_NOTIFY: return onNotify(reinterpret_cast<NMHDR*>(lParam));
        case WM_COMMAND:
            if (LOWORD(wParam) == IDC_FILTER && HIWORD(wParam) == EN_CHANGE) {
                // Each keystroke restarts the 250 ms timer, so the list is filtered once typing
                // pauses.
                SetTimer(window, kFilterTimer, 250, nullptr);
                return 0;
            }
            onCommand(LOWORD(wParam));
            return 0;
        case WM_TIMER:
            // KillTimer with 0 removes nothing, so the progress timer keeps firing; the other
            // three fire once per SetTimer.
            KillTimer(window, wParam == kProgressTimer ? 0 : wParam);
            if (wParam == kFilterTimer) {
                const int length = GetWindowTextLengthW(app.filter);
                std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
                GetWindowTextW(app.filter, &text[0], length + 1);
                text.resize(static_cast<std::size_t>(length));
                // The filter's text goes to the model as UTF-8, then the list is rebuilt and the
                // preview cleared.
                app.model.setFilter(narrow(text));
                refreshList();
                clearPreview();
            } else if (wParam == kPreviewTimer) {
                showPreview();
            } else if (wParam == kProgressTimer) {
                updateProgress();
            } else if (wParam == kStatusTimer) {
                updateStatus();
            }
            return 0;
        case WM_DROPFILES: onDrop(reinterpret_cast<HDROP>(wParam)); return 0;
        case WM_COPYDATA: {
            // A test driver's (or another program's) request: the same commands, with the folder or
            // archive given instead of picked.
            const COPYDATASTRUCT* data = reinterpret_cast<COPYDATASTRUCT*>(lParam);
            // Copied at once, since the sender's data is only valid while this message is handled.
            const std::string text(static_cast<const char*>(data->lpData), data->cbData);
            // Any request during a run is answered FALSE and not done.
            if (app.running) return FALSE;
            if (data->dwData == kCopyOpen) {
                // Opened once the sender has its answer: a message box would hold it otherwise.
                app.pendingOpen = text;
                PostMessageW(window, kOpenPending, 0, 0);
                return TRUE;
            }
            if (data->dwData == kCopyExtractSelected || data->dwData == kCopyExtractAll) {
                if (!app.model.isOpen()) return FALSE;
                const bool all = data->dwData == kCopyExtractAll;
                const std::vector<std::uint32_t> chosen = all ? std::vector<std::uint32_t>() : selectedEntries();
                if (!all && chosen.empty()) return FALSE;
                startRun(chosen, text, false);
                return TRUE;
            }
            return FALSE;
        }
        // 1 while a run is going, so a driver can wait for it to end.
        case kQueryBusy: return app.running ? 1 : 0;
        case kOpenPending: openArchive(app.pendingOpen); return 0;
        case kLoadMore: loadMore(); return 0;
        case kRunDone: finishRun(); return 0;
        case WM_CLOSE:
            if (app.running) {
                // During a run, closing only asks the worker to stop; the window stays until it is
                // closed again after kRunDone.
                app.run->cancel.store(true);
                return 0;
            }
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            // Saved here, while the window still exists to give its placement.
            saveSettings();
            PostQuitMessage(0);
            return 0;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK progressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        // Cancel only sets the flag; the worker finishes its current step and posts kRunDone, and
        // finishRun destroys this window.
        if (app.run != nullptr) app.run->cancel.store(true);
        // Greyed out so the click is seen as taken.
        EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
        return 0;
    }
    if (message == WM_CLOSE) {
        // The close box also cancels, without destroying the window, which finishRun does.
        if (app.run != nullptr) app.run->cancel.store(true);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The preview's image, scaled down to fit and centred, never scaled up.
LRESULT CALLBACK imageProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
        if (app.bitmap != nullptr && app.bitmapWidth > 0 && app.bitmapHeight > 0) {
            // The smaller of the two ratios fits both sides, capped at 1: a 2000 x 1000 image in a
            // 500 x 400 pane scales by 0.25 to 500 x 250, drawn 75 pixels from the top.
            double scale = std::min(static_cast<double>(area.right) / app.bitmapWidth,
                                    static_cast<double>(area.bottom) / app.bitmapHeight);
            if (scale > 1.0) scale = 1.0;
            const int width = std::max(1, static_cast<int>(app.bitmapWidth * scale));
            const int height = std::max(1, static_cast<int>(app.bitmapHeight * scale));
            HDC memory = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(memory, app.bitmap);
            // HALFTONE averages the pixels that shrinking drops, at the cost of speed.
            SetStretchBltMode(dc, HALFTONE);
            StretchBlt(dc, (area.right - width) / 2, (area.bottom - height) / 2, width, height, memory, 0, 0,
                       app.bitmapWidth, app.bitmapHeight, SRCCOPY);
            SelectObject(memory, old);
            DeleteDC(memory);
        }
        EndPaint(window, &paint);
        return 0;
    }
    // Painting fills the whole pane, so skipping the erase avoids a flash.
    if (message == WM_ERASEBKGND) return 1;
    return DefWindowProcW(window, message, wParam, lParam);
}

bool registerClasses(HINSTANCE instance) {
    WNDCLASSEXW main = {};
    main.cbSize = sizeof main;
    main.lpfnWndProc = windowProcedure;
    main.hInstance = instance;
    main.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_KEBVIEW));
    main.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_KEBVIEW), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    main.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // The system colour plus 1, the form a class brush takes for a system colour.
    main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    main.lpszClassName = kWindowClass;
    WNDCLASSEXW image = {};
    image.cbSize = sizeof image;
    image.lpfnWndProc = imageProcedure;
    image.hInstance = instance;
    image.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // No background brush: imageProcedure paints the whole pane itself.
    image.lpszClassName = kImageClass;
    WNDCLASSEXW progress = {};
    progress.cbSize = sizeof progress;
    progress.lpfnWndProc = progressProcedure;
    progress.hInstance = instance;
    progress.hCursor = LoadCursor(nullptr, IDC_ARROW);
    progress.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    progress.lpszClassName = kProgressClass;
    // Any failure ends the program before a window is made.
    return RegisterClassExW(&main) != 0 && RegisterClassExW(&image) != 0 && RegisterClassExW(&progress) != 0;
}

// Whether the keyboard focus is in an edit control (the filter box, the preview's text).
bool focusInEdit() {
    HWND focus = GetFocus();
    wchar_t name[16] = {};
    // Class names are compared without regard to case, as the system treats them.
    return focus != nullptr && GetClassNameW(focus, name, 16) > 0 && _wcsicmp(name, L"Edit") == 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    // Set before any other call, so every path given to the library is taken as UTF-8.
    keb::platform::usePathsInUtf8(true);
    // Sets up COM for WIC and the file dialogs, and OLE for dragging entries out.
    OleInitialize(nullptr);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES |
                                                          ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    app.instance = instance;
    if (!registerClasses(instance)) return 1;
    // The default code page is opened before the window, so an archive named on the command line
    // is read with it.
    openCodePage(0);
    HWND window = CreateWindowExW(WS_EX_ACCEPTFILES, kWindowClass, kTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                  CW_USEDEFAULT, CW_USEDEFAULT, scaled(1100), scaled(680), nullptr, buildMenu(),
                                  instance, nullptr);
    if (window == nullptr) return 1;
    app.accelerators = buildAccelerators(true);
    app.editAccelerators = buildAccelerators(false);
    WINDOWPLACEMENT placement = {};
    if (loadSettings(placement)) {
        // A window saved minimised is restored to its normal size.
        if (placement.showCmd == SW_SHOWMINIMIZED) placement.showCmd = SW_SHOWNORMAL;
        SetWindowPlacement(window, &placement);
    } else {
        ShowWindow(window, show);
    }
    UpdateWindow(window);
    updateStatus();
    SetFocus(app.list);

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // Only the first argument is taken, as the path of an archive to open.
    if (argv != nullptr && argc > 1) openArchive(narrow(argv[1]));
    if (argv != nullptr) LocalFree(argv);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Keys are translated only while no progress window is up, so no command starts during a
        // run; an edit control with the focus gets the table without Ins and Shift+Ins.
        if (app.progress == nullptr && TranslateAcceleratorW(window, focusInEdit() ? app.editAccelerators : app.accelerators, &msg))
            continue;
        // Lets Tab and Enter work in the progress window, whose Cancel is the default button.
        if (app.progress != nullptr && IsDialogMessageW(app.progress, &msg)) continue;
        // Gives Tab movement between the main window's children.
        if (IsDialogMessageW(window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // A run still going is waited for before the drag folders are removed and OLE is shut down.
    if (app.worker.joinable()) app.worker.join();
    keb::viewer::removeDragFolders();
    OleUninitialize();
    return static_cast<int>(msg.wParam);
}
