#ifndef TIX_BASE_STANDARD_OUTPUT_H
#define TIX_BASE_STANDARD_OUTPUT_H

#include <cstddef>
#include <string>
#include <utility>

namespace tix {
namespace base {

// A program's answer that could not be written is a failure: every main runs
// its body through RunCheckedMain (or calls the two steps itself).
//
// The start of main. A closed descriptor 0, 1 or 2 gets /dev/null, opened so
// that using it fails as on a closed one (read-only for 1 and 2, write-only
// for 0): no file or socket the program opens later takes the number of a
// standard stream, so no answer or log line ends up in it. Then C stdio's
// stdout and std::cout write through one stream that keeps the error of a
// failed write. False when a closed descriptor could not be held; nothing is
// safe to run then.
bool GuardStandardStreams();

// The one writer of a program's output (its standard output and error, or the
// descriptor a line printer was given for them): every byte, EINTR and short
// writes retried. A descriptor in non-blocking mode (event loops and CI runners hand
// such ones over) that is full is waited on until its reader makes room, as a
// blocking one would be: a late reader loses nothing. A write that fails
// otherwise (EPIPE, ENOSPC, EIO, ...) gives false with errno set; the output is
// lost then. `written`, when given, gets the bytes that went out.
// Async-signal-safe.
bool WriteToOutput(int fd, const void* data, std::size_t size, std::size_t* written = nullptr) noexcept;

// A write of the program's own to descriptor 1, past stdio, that failed with
// this errno. Async-signal-safe. The state lives in the program's copy of this
// library: call it from the program's code, not from a shared library.
void NoteOutputError(int error) noexcept;

// For a program whose threads print at once: from now on every line written to
// std::cout or std::cerr reaches its descriptor whole, in one write, never cut into
// by another thread's text. Each thread's text is held until its line ends; a line
// left open is written, ended, when its thread ends (the main thread's as it stands, by
// FinishOutput). What went to C stdio's stdout before is written first. Call it once,
// after GuardStandardStreams and before any thread prints.
void WriteWholeLines();

// Whether WriteWholeLines was called. The children of such a program (see
// ChildStream::kInherit) write through it too: their lines reach the program's
// descriptors whole, and one they leave open is ended, so that every line of the
// program's own begins a line.
bool WritesWholeLines() noexcept;

// Another program's text, relayed to descriptor 1 or 2: writes the complete
// lines of `text` as WriteWholeLines writes a line, and keeps the rest in it
// (a line grown past 64 KiB goes out as it stands). With `all`, writes all of
// it, the last line ended. False when the write failed (a failure on 1 is a
// lost output).
bool RelayLines(int fd, std::string* text, bool all);

// The end of main: flushes std::cout and stdout. When a write to standard
// output or this flush failed, prints "[ERROR]: Cannot write the output: "
// and the reason on standard error and gives -1; otherwise result.
int FinishOutput(int result);

// Whether a write to standard output has failed by now (through stdio's
// stdout, std::cout or NoteOutputError): nothing printed after it is seen.
// Async-signal-safe. A command that runs until it is stopped ends once this
// holds; FinishOutput then says why. Reads the same state as
// NoteOutputError: call it from the program's code too.
bool OutputLost() noexcept;

// GuardStandardStreams, body() (-1 without running it when the guard
// failed), FinishOutput.
template <typename Body>
int RunCheckedMain(Body&& body) {
    if (!GuardStandardStreams()) {
        return FinishOutput(-1);
    }
    return FinishOutput(std::forward<Body>(body)());
}

}  // namespace base
}  // namespace tix

#endif
