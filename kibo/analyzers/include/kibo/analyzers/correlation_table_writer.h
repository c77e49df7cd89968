#ifndef KIBO_ANALYZERS_CORRELATION_TABLE_WRITER_H
#define KIBO_ANALYZERS_CORRELATION_TABLE_WRITER_H

#include <string>

#include "tix/base/atomic_file.h"

namespace kibo {

// The extended table: written to "<table>.tmp" (new file, 0600), checked and renamed
// over the table by Commit. Dropping it without Commit removes the temporary.
// The first step that fails is told as "[CorrelationAnalyzer] writing <table> failed:
// <reason>".
class TableWriter {
  public:
    bool Open(const std::string& tablePath);
    void Append(const std::string& text);
    void Append(char c);
    bool Commit();

  private:
    bool Flush();
    // Tells the failure of the step just taken (its errno), once; false.
    bool Failed();

    tix::base::AtomicFile file_;
    std::string path_;
    std::string buffer_;
    bool ok_{true};
};

}  // namespace kibo

#endif
