// A large plain bar file read in parts at once: the header is read first, the lines after it are
// cut into a few parts at line ends, each part is parsed on a thread of its own by a parser with
// the header's columns, and the bars are joined in file order while the calling thread hashes the
// bytes. The result is the one the streaming reader of bar_file.h gives, byte for byte; whatever
// a part cannot decide alone (any refused line, bars out of order where two parts meet, no bars,
// too many) is left to that reader, which then reads the file again and says what is wrong.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "market/bar_csv.h"

namespace quillmar {

// Below this size a file is read as one stream: threads would not pay for themselves.
inline constexpr std::uint64_t kLeastBarFileBytesInParts = std::uint64_t{8} << 20;

// How many parts a plain file of `size` bytes is best read in: 1 (one stream) below
// kLeastBarFileBytesInParts, else one for each 4 MiB, at most 4 and at most the processors.
unsigned bar_file_parts(std::uint64_t size);

// The bars and SHA-256 of the first `size` bytes of the regular file `fd` (not gzip data: the
// caller has looked), read in `parts` parts with pread, so the file's offset does not move. None
// when `parts` is below 2, the text is one the streaming reader refuses, the reading was canceled
// or a part could not be read; the caller then reads the file as one stream and says why.
std::optional<BarTable> read_bars_in_parts(int fd, std::uint64_t size, const std::string& name,
                                           const BarReadOptions& options, unsigned parts);

}  // namespace quillmar
