/*
 * Maps the report's enumerations to their JSON names and back. The `name_of` switches hold the
 * spellings; `enum_from_name` walks the matching `Enumerators` table and compares the name of each
 * entry, so there is no second list of strings to keep in step. A new enumerator needs both a case
 * in its switch and an entry in its table: without the entry it could be written but not read
 * back. The templates are defined here and not in the header, so other files depend on the
 * explicit instantiations at the end.
 */
#include "backtest/report/report_names.h"

namespace quillmar {
namespace {

// Every enumerator of each enumeration, for the reverse look-up.
template <typename Enum>
struct Enumerators;
// The primary template has no definition, so asking for an enumeration without a table fails to
// compile instead of finding an empty list.
template <>
struct Enumerators<OrderStatus> {
    // `enumerators` hands these entries out as they stand, so their order is also the order of the
    // names in a reader's message.
    static constexpr OrderStatus all[] = {OrderStatus::Accepted, OrderStatus::Modified,
                                          OrderStatus::Canceled, OrderStatus::Filled,
                                          OrderStatus::Rejected};
};
template <>
struct Enumerators<RunStatus> {
    static constexpr RunStatus all[] = {RunStatus::Completed, RunStatus::Canceled,
                                        RunStatus::Failed};
};
template <>
struct Enumerators<DataTrigger> {
    static constexpr DataTrigger all[] = {DataTrigger::HistoryLoaded, DataTrigger::BarOpened,
                                          DataTrigger::BarClosed,     DataTrigger::BarUpdated,
                                          DataTrigger::Tick,          DataTrigger::ParamsChanged,
                                          DataTrigger::Manual};
};
template <>
struct Enumerators<SeriesScale> {
    static constexpr SeriesScale all[] = {
        SeriesScale::Price, SeriesScale::Percent, SeriesScale::Symmetric, SeriesScale::Left,
        SeriesScale::Right, SeriesScale::None,    SeriesScale::Auto};
};
template <>
struct Enumerators<SeriesKind> {
    static constexpr SeriesKind all[] = {SeriesKind::Line, SeriesKind::Histogram,
                                         SeriesKind::Columns, SeriesKind::Area,
                                         SeriesKind::Scatter};
};
template <>
struct Enumerators<LineStyle> {
    static constexpr LineStyle all[] = {LineStyle::Solid, LineStyle::Dashed, LineStyle::Dotted};
};
template <>
struct Enumerators<RenderTarget::Kind> {
    static constexpr RenderTarget::Kind all[] = {
        RenderTarget::Kind::Primary, RenderTarget::Kind::Main, RenderTarget::Kind::Subplot};
};

}  // namespace

// The names are string literals, so the views returned stay valid for the whole run of the
// program. The switches have no default label, which lets a compiler warn when an enumerator has
// no case.
std::string_view name_of(OrderStatus status) {
    switch (status) {
        case OrderStatus::Accepted:
            return "accepted";
        case OrderStatus::Modified:
            return "modified";
        case OrderStatus::Canceled:
            return "canceled";
        case OrderStatus::Filled:
            return "filled";
        case OrderStatus::Rejected:
            return "rejected";
    }
    // Reached when the value matches no case, for example after a cast from a stray integer. The
    // function still has to return a usable name.
    return "accepted";
}

std::string_view name_of(RunStatus status) {
    switch (status) {
        case RunStatus::Completed:
            return "completed";
        case RunStatus::Canceled:
            return "canceled";
        case RunStatus::Failed:
            return "failed";
    }
    // A value that matches no case is named as failed, so it cannot be read as a completed run.
    return "failed";
}

std::string_view name_of(DataTrigger trigger) {
    switch (trigger) {
        case DataTrigger::HistoryLoaded:
            return "history_loaded";
        case DataTrigger::BarOpened:
            return "bar_opened";
        case DataTrigger::BarClosed:
            return "bar_closed";
        case DataTrigger::BarUpdated:
            return "bar_updated";
        case DataTrigger::Tick:
            return "tick";
        case DataTrigger::ParamsChanged:
            return "params_changed";
        case DataTrigger::Manual:
            return "manual";
    }
    return "manual";
}

std::string_view name_of(SeriesScale scale) {
    switch (scale) {
        case SeriesScale::Price:
            return "price";
        case SeriesScale::Percent:
            return "percent";
        case SeriesScale::Symmetric:
            return "symmetric";
        case SeriesScale::Left:
            return "left";
        case SeriesScale::Right:
            return "right";
        case SeriesScale::None:
            return "none";
        case SeriesScale::Auto:
            return "auto";
    }
    return "auto";
}

std::string_view name_of(SeriesKind kind) {
    switch (kind) {
        case SeriesKind::Line:
            return "line";
        case SeriesKind::Histogram:
            return "histogram";
        case SeriesKind::Columns:
            return "columns";
        case SeriesKind::Area:
            return "area";
        case SeriesKind::Scatter:
            return "scatter";
    }
    return "line";
}

std::string_view name_of(LineStyle style) {
    switch (style) {
        case LineStyle::Solid:
            return "solid";
        case LineStyle::Dashed:
            return "dashed";
        case LineStyle::Dotted:
            return "dotted";
    }
    return "solid";
}

std::string_view name_of(RenderTarget::Kind kind) {
    switch (kind) {
        case RenderTarget::Kind::Primary:
            return "primary";
        case RenderTarget::Kind::Main:
            return "main";
        case RenderTarget::Kind::Subplot:
            return "subplot";
    }
    // The fallback is a target that needs nothing else. The reader demands a pane id beside
    // "subplot".
    return "main";
}

// A linear scan is enough for tables of at most seven entries. Case and length count: "filled"
// gives OrderStatus::Filled, while "Filled" or "filled " gives nothing.
template <typename Enum>
std::optional<Enum> enum_from_name(std::string_view text) {
    for (Enum value : Enumerators<Enum>::all) {
        if (name_of(value) == text) return value;
    }
    return std::nullopt;
}

// The span refers to a static array, so nothing is copied and it does not dangle.
template <typename Enum>
std::span<const Enum> enumerators() {
    return Enumerators<Enum>::all;
}

// The header only declares the templates, so an enumeration missing from either group below would
// compile for its users and then fail to link.
template std::span<const OrderStatus> enumerators();
template std::span<const RunStatus> enumerators();
template std::span<const DataTrigger> enumerators();
template std::span<const SeriesScale> enumerators();
template std::span<const SeriesKind> enumerators();
template std::span<const LineStyle> enumerators();
template std::span<const RenderTarget::Kind> enumerators();

// The parameter is the same for every enumeration, so here the template argument is deduced from
// the return type.
template std::optional<OrderStatus> enum_from_name(std::string_view);
template std::optional<RunStatus> enum_from_name(std::string_view);
template std::optional<DataTrigger> enum_from_name(std::string_view);
template std::optional<SeriesScale> enum_from_name(std::string_view);
template std::optional<SeriesKind> enum_from_name(std::string_view);
template std::optional<LineStyle> enum_from_name(std::string_view);
template std::optional<RenderTarget::Kind> enum_from_name(std::string_view);

}  // namespace quillmar
