#ifndef TIX_TESTSUPPORT_FULL_PIPE_H
#define TIX_TESTSUPPORT_FULL_PIPE_H

#include <cstddef>
#include <string>
#include <thread>

namespace tix {
namespace testsupport {

// A pipe for a program's standard output as event loops and CI runners hand
// one over: its write end in non-blocking mode, and full to the last byte, so
// that the program's first write finds no room until the late reader comes.
class FullPipe {
  public:
    FullPipe();
    ~FullPipe();
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;

    // "" once made and filled, else why not.
    const std::string& Problem() const { return problem_; }
    // The write end (give it to the program, then CloseWriteEnd).
    int WriteEnd() const { return write_; }
    void CloseWriteEnd();
    // The bytes that filled it: the first bytes the reader reads.
    std::size_t Filler() const { return filler_; }
    // The late reader: reads from now on on a thread of its own.
    void StartReading();
    // Waits for the end of file (every write end closed) and gives all that was read
    // after the filler; "" and a Problem() when the filler did not come first whole.
    std::string Finish();

  private:
    int read_{-1};
    int write_{-1};
    std::size_t filler_{0};
    std::string problem_;
    std::string got_;
    std::thread reader_;
};

}  // namespace testsupport
}  // namespace tix

#endif
