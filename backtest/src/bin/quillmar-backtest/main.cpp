/*
 * Hands the process's arguments to run_cli and exits with its code.
 */
#include "backtest/src/bin/quillmar-backtest/driver.h"

int main(int argc, char** argv) {
    return quillmar::run_cli(argc, argv);
}
