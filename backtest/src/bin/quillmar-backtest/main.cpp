#include <cstdio>

int main() {
    std::fputs("quillmar-backtest 0.1.5\n", stdout);
    return 0;
}
