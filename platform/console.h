// What only a program does with the system around it: its standard streams and console window, its
// command line, and the clean-up when Ctrl+C or a signal ends it. The programs' rooms (tool/, and
// kebview) include it as "platform/console.h"; the library never calls it and it is not installed,
// since a library's caller owns its console, its arguments and its signals. Implemented beside the
// rest of the platform layer, in platform_posix.cpp and platform_windows.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace keb::platform {

// Opens the null device on each of the standard input, output and error that is closed, so that no
// file opened later can take its place. Returns whether standard output was closed.
bool openClosedStandardStreams();

// Whether standard output is a terminal (a console window on Windows), where a person watches the
// lines appear, rather than a file or a pipe.
bool standardOutputIsTerminal();

// Whether the shell expands wildcards in a command's arguments before the program starts, as POSIX
// shells do. The Windows command prompt passes `maps\*.bin` on as it was typed.
bool shellExpandsWildcards();

// How many processes are attached to this process's console window: 0 where there is none, or
// where the system keeps no such count (POSIX); 1 when the window was opened for this process
// alone (Windows starts a console program that is double-clicked, or that files are dropped onto,
// in a window of its own, which closes when it ends); more when a command prompt shares it.
std::size_t consoleProcessCount();

// A command-line argument as the platform layer takes paths: on Windows, once paths are UTF-8 (see
// usePathsInUtf8), the argument (in the ANSI code page) in UTF-8; elsewhere, and before, as it is.
// Arguments that programArguments gave in UTF-8 are taken as they are.
std::string pathArgument(const char* argument);

// The program's arguments. On Windows the C library's argv holds them in the ANSI code page, where a
// character outside it is lost (it becomes '?'): a path typed, dropped or passed by Explorer with
// such a character could not be reached. When one is lost, the arguments are taken from the wide
// command line instead, in UTF-8, argumentsInUtf8() says so from then on, and a program then works
// with paths and names in UTF-8 (as with a code page chosen). Otherwise, and elsewhere, argv itself.
std::vector<std::string> programArguments(int argc, char** argv);
bool argumentsInUtf8();

// Names right in a console window. On Windows, where standard output or standard error is a console,
// the text written to it (bytes in the ANSI code page, or in UTF-8 once paths are UTF-8, see
// usePathsInUtf8) is shown through the console's wide-character call from then on, converted whole
// characters at a time, so that every name shows right whatever the console's own code page; such
// a stream is then unbuffered, each write shown as it is made. Into a file or a pipe the bytes stay
// exactly what they were. Elsewhere the terminal takes the bytes as they are: nothing changes.
void writeConsolesInUnicode();
// Ends that: when it returns, everything written has been shown. Called once, after the last write.
void finishConsoleWrites();

// Removes the library's temporary file in flight (platform/temporary_files.h: an entry's file that
// replaces another, an archive being written) when the process is ended by SIGINT, SIGTERM or SIGHUP
// (on Windows Ctrl+C, Ctrl+Break or the closing of the console window), then ends the process as the
// signal would have: on POSIX with the signal's own default action, raised again. A signal that the
// process ignores since it started (nohup) is left ignored. A signal that comes while the library
// creates a temporary file waits until the file has its name. Called once, at a program's start.
void removeTemporaryOnEndingSignals();

}  // namespace keb::platform
