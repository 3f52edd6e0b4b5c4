// JSON form of the render model, written as the report's `render` member.
#pragma once

#include "backtest/report/render_model.h"
#include "common/json/json_writer.h"

namespace quillmar {

// Writes `model` as one JSON object value (the caller has named the member).
void write_render_model(json::Writer& out, const RenderModel& model);

}  // namespace quillmar
