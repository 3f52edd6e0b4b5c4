# Turns one file into a C++ source whose function returns its bytes verbatim:
#   cmake -DINPUT=doc.md -DOUTPUT=doc.cpp -DNAMESPACE=quillmar::mcp -DFUNCTION=name
#         -P embed_document.cmake
foreach(parameter INPUT OUTPUT NAMESPACE FUNCTION)
  if(NOT DEFINED ${parameter})
    message(FATAL_ERROR "embed_document.cmake needs -D${parameter}=...")
  endif()
endforeach()
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REPEAT "'\\\\x..'," 16 sixteen)  # CMake's regular expressions have no {n}
string(REGEX REPLACE "(${sixteen})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}"
"// Generated from ${INPUT}; edit that file, not this one.\n"
"#include <string_view>\n\n"
"namespace ${NAMESPACE} {\n\n"
"namespace {\n"
"constexpr char bytes[] = {\n${bytes}'\\0'};\n"
"}  // namespace\n\n"
"std::string_view ${FUNCTION}() { return {bytes, sizeof bytes - 1}; }\n\n"
"}  // namespace ${NAMESPACE}\n")
