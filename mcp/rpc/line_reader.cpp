#include "mcp/rpc/line_reader.h"

namespace quillmar::mcp {

LineReader::Status LineReader::next(std::string& line) {
    using traits = std::streambuf::traits_type;
    line.clear();
    bool any_byte = false;
    bool too_long = false;
    bool ended_by_line_feed = false;
    for (;;) {
        int c = traits::eof();
        try {
            c = input_.sbumpc();
        } catch (...) {
            return Status::end;  // a failing input is the end of input
        }
        if (c == traits::eof()) break;
        any_byte = true;
        const char byte = traits::to_char_type(c);
        if (byte == '\n') {
            ended_by_line_feed = true;
            break;
        }
        // Past the limit the rest of the line is still read, but not kept.
        if (line.size() < max_line_bytes_) {
            line.push_back(byte);
        } else {
            too_long = true;
        }
    }
    if (!any_byte) return Status::end;
    if (too_long) return Status::too_long;
    if (ended_by_line_feed && !line.empty() && line.back() == '\r') line.pop_back();
    return Status::line;
}

}  // namespace quillmar::mcp
