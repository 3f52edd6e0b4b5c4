#include "backtest/engine/backtest_state.h"

namespace quillmar {

BacktestState make_backtest_state(Decimal initial_capital) {
    BacktestState state;
    state.account = make_account(initial_capital);
    return state;
}

}  // namespace quillmar
