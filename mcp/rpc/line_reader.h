// Reads the input one line at a time for the serving loop.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace quillmar::mcp {

// Lines end at a line feed; a carriage return right before it goes with it; a last line without
// a line feed still counts. Lines are bytes: what they hold is checked by whoever reads them.
class LineReader {
  public:
    enum class Status {
        line,      // `line` holds the next line
        too_long,  // the line had more than the limit's bytes; it was read to its end and dropped
        end,       // end of input or a read error
    };

    LineReader(std::streambuf& input, std::size_t max_line_bytes)
        : input_(input), max_line_bytes_(max_line_bytes) {}

    Status next(std::string& line);

  private:
    std::streambuf& input_;
    std::size_t max_line_bytes_;
};

}  // namespace quillmar::mcp
