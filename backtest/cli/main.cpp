#include "backtest/cli/driver.h"

int main(int argc, char** argv) {
    return quillmar::run_cli(argc, argv);
}
