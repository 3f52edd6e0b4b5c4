/*
 * Sends one message under the lock; line feed and flush are skipped once the text has failed.
 */
#include "mcp/rpc/message_writer.h"

namespace quillmar::mcp {

void MessageWriter::write(std::string_view message) {
    const std::lock_guard lock(mutex_);
    out_.write(message.data(), static_cast<std::streamsize>(message.size()));
    if (out_) {
        out_.put('\n');
        out_.flush();
    }
    out_.clear();
}

}  // namespace quillmar::mcp
