// The JSON names of the report's enumerations, in one place for the writer and the reader.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "backtest/report/records.h"
#include "backtest/report/render_model.h"

namespace quillmar {

std::string_view name_of(OrderStatus status);
std::string_view name_of(RunStatus status);
std::string_view name_of(DataTrigger trigger);
std::string_view name_of(SeriesScale scale);
std::string_view name_of(SeriesKind kind);
std::string_view name_of(LineStyle style);
std::string_view name_of(RenderTarget::Kind kind);

// The enumerator whose name is `text`, if any (names are matched byte for byte).
template <typename Enum>
std::optional<Enum> enum_from_name(std::string_view text);

// Every enumerator of `Enum`, in declaration order (for messages that list the names).
template <typename Enum>
std::span<const Enum> enumerators();

}  // namespace quillmar
