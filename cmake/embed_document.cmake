# Turns one document into a C++ source that returns its bytes verbatim:
#   cmake -DINPUT=doc.md -DOUTPUT=doc.cpp -DFUNCTION=name -P embed_document.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REPEAT "'\\\\x..'," 16 sixteen)  # CMake's regular expressions have no {n}
string(REGEX REPLACE "(${sixteen})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}"
"// Generated from ${INPUT}; edit the document, not this file.\n"
"#include <string_view>\n\n"
"namespace quillmar::mcp {\n\n"
"namespace {\n"
"constexpr char bytes[] = {\n${bytes}'\\0'};\n"
"}  // namespace\n\n"
"std::string_view ${FUNCTION}() { return {bytes, sizeof bytes - 1}; }\n\n"
"}  // namespace quillmar::mcp\n")
