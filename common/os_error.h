// The operating system's description of an error number, in the one form the programs report.
#pragma once

#include <string>

namespace quillmar {

// strerror text, a space and "(os error N)", e.g. "Connection refused (os error 111)".
std::string os_error_text(int error_number);

}  // namespace quillmar
