// The one way answers reach the output: whole messages, one per line, from any thread.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace quillmar::mcp {

// Writes each message with its line feed and flushes, under one lock, so that two threads never
// interleave their answers. A failed write is dropped and the stream made usable again for the
// next message; nothing is retried.
class MessageWriter {
  public:
    explicit MessageWriter(std::ostream& out) : out_(out) {}

    void write(std::string_view message);

  private:
    std::mutex mutex_;
    std::ostream& out_;
};

}  // namespace quillmar::mcp
