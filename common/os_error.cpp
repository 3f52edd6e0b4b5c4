#include "common/os_error.h"

#include <cstring>

namespace quillmar {

std::string os_error_text(int error_number) {
    // The program never sets a locale, so the text is the C locale's English one.
    std::string text = std::strerror(error_number);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace quillmar
