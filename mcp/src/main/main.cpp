#include <cstdio>

int main() {
    std::fputs("quillmar-mcp\n", stdout);
    return 0;
}
