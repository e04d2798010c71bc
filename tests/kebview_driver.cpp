// A test driver for kebview.exe's window (Windows only; run under Wine by scripts/check_viewer.sh):
// finds the window, reads what its list and status bar show, selects rows, runs the window's own
// commands, and reads and closes its message boxes. Reading a list view of another process needs its
// memory: the item structure and the text buffer are placed there (VirtualAllocEx) and read back.
//
//   kebview_driver wait                    the window's title, once it is there (60 s at most)
//   kebview_driver geometry                the window's place on the screen from its menu bar down (the
//                                          caption above is the window manager's), as WIDTHxHEIGHT+X+Y
//   kebview_driver rows                    every row: its cells separated by tabs
//   kebview_driver status                  the status bar's parts, separated by " | "
//   kebview_driver select ROW...           selects these rows (from 0) and only these
//   kebview_driver extract-selected DIR    extracts the selected rows into DIR, waits for the end
//   kebview_driver extract-all DIR
//   kebview_driver open ARCHIVE            opens another archive
//   kebview_driver command ID              the menu command ID (see viewer/window/resource.h)
//   kebview_driver measure ARCHIVE         opens ARCHIVE and says how long until its first row could be
//                                          read from the list, and how much the window's memory grew
//   kebview_driver message [SECONDS] [yes|no]  the text of the message box shown, then closes it (with OK,
//                                          or the button named); fails when the box reaches past the work area
//   kebview_driver focus                   the class of the control with the keyboard focus
//   kebview_driver close
// Exit status 0 when done, 1 when the window or the box is not found or a command is refused.
#include <windows.h>
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const wchar_t kWindowClass[] = L"KebviewWindow";
constexpr UINT kQueryBusy = WM_APP + 2;

std::string utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

HWND findWindow(int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        HWND window = FindWindowW(kWindowClass, nullptr);
        if (window != nullptr && IsWindowVisible(window)) return window;
        Sleep(100);
    }
    return nullptr;
}

// Memory of the window's process, freed when this ends.
class Remote {
public:
    explicit Remote(HWND window) {
        DWORD id = 0;
        GetWindowThreadProcessId(window, &id);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION,
                               FALSE, id);
        if (process_ != nullptr)
            memory_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, kSize, MEM_COMMIT, PAGE_READWRITE));
    }
    ~Remote() {
        if (memory_ != nullptr) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
        if (process_ != nullptr) CloseHandle(process_);
    }
    bool ok() const { return memory_ != nullptr; }
    char* at(std::size_t offset) const { return memory_ + offset; }
    void write(std::size_t offset, const void* bytes, std::size_t size) const {
        WriteProcessMemory(process_, memory_ + offset, bytes, size, nullptr);
    }
    void read(std::size_t offset, void* bytes, std::size_t size) const {
        ReadProcessMemory(process_, memory_ + offset, bytes, size, nullptr);
    }
    static constexpr std::size_t kSize = 65536;

private:
    HANDLE process_ = nullptr;
    char* memory_ = nullptr;
};

constexpr std::size_t kTextOffset = 4096;
constexpr int kTextCharacters = 8192;

std::string cellText(HWND list, const Remote& remote, int row, int column) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = reinterpret_cast<wchar_t*>(remote.at(kTextOffset));
    item.cchTextMax = kTextCharacters;
    remote.write(0, &item, sizeof item);
    const LRESULT length = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.at(0)));
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    if (length > 0) remote.read(kTextOffset, &text[0], static_cast<std::size_t>(length) * sizeof(wchar_t));
    return utf8(text);
}

void setRowState(HWND list, const Remote& remote, int row, UINT state) {
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = state;
    remote.write(0, &item, sizeof item);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.at(0)));
}

struct Search {
    DWORD process;
    HWND found;
};

// (A function of the system's calling convention: on 32-bit Windows a lambda cannot stand in.)
BOOL CALLBACK visitWindow(HWND candidate, LPARAM data) {
    Search* s = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(candidate, &owner);
    wchar_t name[64] = {};
    GetClassNameW(candidate, name, 64);
    if (owner == s->process && std::wcscmp(name, L"#32770") == 0 && IsWindowVisible(candidate)) {
        s->found = candidate;
        return FALSE;
    }
    return TRUE;
}

// The first message box that the window's process shows, within `seconds`.
HWND findMessageBox(HWND window, int seconds) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    Search search = {process, nullptr};
    for (int i = 0; i < seconds * 10 && search.found == nullptr; ++i) {
        EnumWindows(visitWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) Sleep(100);
    }
    return search.found;
}

std::string windowText(HWND window) {
    const int length = static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(length + 1), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(static_cast<std::size_t>(length));
    return utf8(text);
}

// Prints the box's text (its lines as they are) and presses `button`. A box that reaches past the
// work area of the screen fails, once closed.
bool answerMessageBox(HWND window, int seconds, int button) {
    HWND box = findMessageBox(window, seconds);
    if (box == nullptr) return false;
    RECT work = {}, place = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(box, &place);
    const bool fits = place.right - place.left <= work.right - work.left && place.bottom - place.top <= work.bottom - work.top;
    if (!fits)
        std::fprintf(stderr, "The box is %ldx%ld, the work area %ldx%ld.\n", place.right - place.left,
                     place.bottom - place.top, work.right - work.left, work.bottom - work.top);
    HWND text = GetDlgItem(box, 0xFFFF);
    std::string shown = text != nullptr ? windowText(text) : std::string();
    std::string out;
    for (const char c : shown) {
        if (c != '\r') out += c;
    }
    print(out);
    PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
    for (int i = 0; i < 50 && IsWindow(box); ++i) Sleep(100);
    return fits;
}

bool waitIdle(HWND window, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (SendMessageW(window, kQueryBusy, 0, 0) == 0) return true;
        Sleep(100);
    }
    return false;
}

bool copyData(HWND window, ULONG_PTR kind, const std::string& text) {
    COPYDATASTRUCT data = {};
    data.dwData = kind;
    data.cbData = static_cast<DWORD>(text.size());
    data.lpData = const_cast<char*>(text.data());
    return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kebview_driver COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const std::string command = argv[1];
    HWND window = findWindow(command == "wait" ? 60 : 10);
    if (window == nullptr) {
        std::fprintf(stderr, "kebview's window was not found.\n");
        return 1;
    }
    HWND list = FindWindowExW(window, nullptr, WC_LISTVIEWW, nullptr);
    if (command == "wait") {
        print(windowText(window));
        return 0;
    }
    if (command == "geometry") {
        RECT area;
        GetWindowRect(window, &area);
        POINT client = {0, 0};
        ClientToScreen(window, &client);
        area.top = client.y - GetSystemMetrics(SM_CYMENU);
        char line[96];
        std::snprintf(line, sizeof line, "%ldx%ld+%ld+%ld", area.right - area.left, area.bottom - area.top, area.left,
                      area.top);
        print(line);
        return 0;
    }
    if (command == "rows") {
        Remote remote(list);
        if (!remote.ok()) return 1;
        const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
        const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < rows; ++row) {
            std::string line;
            for (int column = 0; column < columns; ++column) {
                if (column != 0) line += '\t';
                line += cellText(list, remote, row, column);
            }
            print(line);
        }
        return 0;
    }
    if (command == "status") {
        HWND status = FindWindowExW(window, nullptr, STATUSCLASSNAMEW, nullptr);
        Remote remote(status);
        if (!remote.ok()) return 1;
        const int parts = static_cast<int>(SendMessageW(status, SB_GETPARTS, 0, 0));
        std::string line;
        for (int part = 0; part < parts; ++part) {
            const LRESULT length = LOWORD(SendMessageW(status, SB_GETTEXTLENGTHW, static_cast<WPARAM>(part), 0));
            std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
            SendMessageW(status, SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(remote.at(0)));
            remote.read(0, &text[0], text.size() * sizeof(wchar_t));
            text.resize(static_cast<std::size_t>(length));
            if (part != 0) line += " | ";
            line += utf8(text);
        }
        print(line);
        return 0;
    }
    if (command == "select") {
        Remote remote(list);
        if (!remote.ok()) return 1;
        setRowState(list, remote, -1, 0);
        for (int i = 2; i < argc; ++i) setRowState(list, remote, std::atoi(argv[i]), LVIS_SELECTED | (i == 2 ? LVIS_FOCUSED : 0));
        Sleep(300);  // the status bar and the preview follow a selection after a short pause
        return 0;
    }
    if ((command == "extract-selected" || command == "extract-all") && argc == 3) {
        if (!copyData(window, command == "extract-all" ? 2 : 1, argv[2])) return 1;
        return waitIdle(window, 120) ? 0 : 1;
    }
    if (command == "open" && argc == 3) return copyData(window, 3, argv[2]) ? 0 : 1;
    if (command == "measure" && argc == 3) {
        DWORD id = 0;
        GetWindowThreadProcessId(window, &id);
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
        PROCESS_MEMORY_COUNTERS_EX before = {}, after = {};
        GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&before), sizeof before);
        Remote remote(list);
        if (!remote.ok()) return 1;
        LARGE_INTEGER frequency, start, now;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        if (!copyData(window, 3, argv[2])) return 1;
        std::string first;
        for (int i = 0; i < 600000 && first.empty(); ++i) {
            if (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0) first = cellText(list, remote, 0, 1);
            if (first.empty()) Sleep(1);
        }
        QueryPerformanceCounter(&now);
        const double milliseconds = 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
        // Then until the status bar no longer says that records are being read.
        HWND status = FindWindowExW(window, nullptr, STATUSCLASSNAMEW, nullptr);
        Remote statusMemory(status);
        for (int i = 0; i < 120000; ++i) {
            wchar_t text[256] = {};
            SendMessageW(status, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(statusMemory.at(0)));
            statusMemory.read(0, text, sizeof text - sizeof(wchar_t));
            if (std::wcsstr(text, L"reading") == nullptr) break;
            Sleep(1);
        }
        LARGE_INTEGER all;
        QueryPerformanceCounter(&all);
        const double allMilliseconds = 1000.0 * static_cast<double>(all.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
        GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&after), sizeof after);
        const long long rows = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);  // once all are read
        char line[256];
        std::snprintf(line, sizeof line, "rows %lld, first '%s', shown after %.0f ms, all read after %.0f ms, working set %+lld",
                      rows, first.c_str(), milliseconds, allMilliseconds, static_cast<long long>(after.WorkingSetSize) - static_cast<long long>(before.WorkingSetSize));
        print(line);
        CloseHandle(process);
        return first.empty() ? 1 : 0;
    }
    if (command == "command" && argc == 3) {
        PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(std::atoi(argv[2])), 0);
        return 0;
    }
    if (command == "message") {
        int button = IDOK;
        if (argc > 3) button = std::strcmp(argv[3], "yes") == 0 ? IDYES : IDNO;
        return answerMessageBox(window, argc > 2 ? std::atoi(argv[2]) : 10, button) ? 0 : 1;
    }
    if (command == "focus") {
        // The class of the control that has the keyboard focus in the window's thread.
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        wchar_t name[64] = {};
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) || info.hwndFocus == nullptr ||
            GetClassNameW(info.hwndFocus, name, 64) == 0)
            return 1;
        print(utf8(name));
        return 0;
    }
    if (command == "close") {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    std::fprintf(stderr, "Unknown command '%s'.\n", command.c_str());
    return 2;
}
