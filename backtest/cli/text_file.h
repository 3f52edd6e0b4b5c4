// Reading the files the command line is given as text.
#pragma once

#include <expected>
#include <string>

namespace quillmar {

// The whole file as UTF-8 text, or the operating system's (or the decoder's) error description.
std::expected<std::string, std::string> read_text_file(const char* path);

}  // namespace quillmar
