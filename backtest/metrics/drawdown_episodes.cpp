#include "backtest/metrics/drawdown_episodes.h"

#include "common/saturating.h"

namespace quillmar {
namespace {

double percent_of_peak(Decimal drawdown, Decimal peak) {
    return peak.sign() > 0 ? drawdown.to_f64() / peak.to_f64() * 100.0 : 0.0;
}

}  // namespace

std::vector<DrawdownEpisode> drawdown_episodes(std::span<const EquityPoint> curve) {
    std::vector<DrawdownEpisode> episodes;
    if (curve.empty()) return episodes;

    Decimal peak = curve.front().equity;
    std::int64_t peak_time = curve.front().time_ms;
    std::size_t i = 0;
    while (i < curve.size()) {
        const EquityPoint& start = curve[i];
        if (start.equity >= peak) {
            peak = start.equity;
            peak_time = start.time_ms;
            ++i;
            continue;
        }
        DrawdownEpisode episode;
        episode.peak_time_ms = peak_time;
        episode.drawdown = peak - start.equity;
        episode.trough_time_ms = start.time_ms;
        episode.drawdown_percent = percent_of_peak(episode.drawdown, peak);

        std::size_t j = i + 1;
        for (; j < curve.size() && curve[j].equity < peak; ++j) {
            Decimal depth = peak - curve[j].equity;
            if (depth > episode.drawdown) {
                episode.drawdown = depth;
                episode.trough_time_ms = curve[j].time_ms;
                episode.drawdown_percent = percent_of_peak(depth, peak);
            }
        }
        if (j == curve.size()) {
            episode.duration_ms = saturating_sub(curve.back().time_ms, peak_time);
            episodes.push_back(episode);
            break;
        }
        episode.recovery_time_ms = curve[j].time_ms;
        episode.duration_ms = saturating_sub(curve[j].time_ms, peak_time);
        episodes.push_back(episode);
        peak = curve[j].equity;
        peak_time = curve[j].time_ms;
        i = j + 1;
    }
    return episodes;
}

}  // namespace quillmar
