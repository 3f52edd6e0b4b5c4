/*
 * Writes a render model as one JSON object through a streaming writer. write_render_model sets the
 * order of the top-level members, write_list turns each list of primitives into an array, and
 * overload resolution picks the write function for the element type. Shared helpers handle
 * targets, string lists and values with gaps, and the name_of functions map enums to their JSON
 * words. The writer keeps the position, so each key must be followed by exactly one value and each
 * begin call needs its matching end.
 */
#include "backtest/src/engine/render_json.h"

#include <string_view>

namespace quillmar {
namespace {

using json::PrettyWriter;

// The returned words are string literals, so the view stays valid after the call. The switch has
// no default, which lets a compiler warn when a new enumerator lacks a case.
std::string_view name_of(DataTrigger trigger) {
    switch (trigger) {
        case DataTrigger::HistoryLoaded: return "history_loaded";
        case DataTrigger::BarOpened: return "bar_opened";
        case DataTrigger::BarClosed: return "bar_closed";
        case DataTrigger::BarUpdated: return "bar_updated";
        case DataTrigger::Tick: return "tick";
        case DataTrigger::ParamsChanged: return "params_changed";
        case DataTrigger::Manual: return "manual";
    }
    // Reached only for a value outside the enumerators, and still gives the reader a known word.
    return "manual";
}

// A new scale needs a case here, or it would be written as "auto" without any error.
std::string_view name_of(SeriesScale scale) {
    switch (scale) {
        case SeriesScale::Price: return "price";
        case SeriesScale::Percent: return "percent";
        case SeriesScale::Symmetric: return "symmetric";
        case SeriesScale::Left: return "left";
        case SeriesScale::Right: return "right";
        case SeriesScale::None: return "none";
        case SeriesScale::Auto: return "auto";
    }
    return "auto";
}

// A value without a case is written as "line".
std::string_view name_of(SeriesKind kind) {
    switch (kind) {
        case SeriesKind::Line: return "line";
        case SeriesKind::Histogram: return "histogram";
        case SeriesKind::Columns: return "columns";
        case SeriesKind::Area: return "area";
        case SeriesKind::Scatter: return "scatter";
    }
    return "line";
}

// Shared by series, horizontal lines and line segments, so a changed word affects all three.
std::string_view name_of(LineStyle style) {
    switch (style) {
        case LineStyle::Solid: return "solid";
        case LineStyle::Dashed: return "dashed";
        case LineStyle::Dotted: return "dotted";
    }
    return "solid";
}

// Written as an object rather than a plain word because a subplot also needs its pane. "pane_id"
// appears for that kind alone, so a reader must look at "kind" first.
void write_target(PrettyWriter& out, const RenderTarget& target) {
    out.begin_object();
    out.key("kind");
    // Each case must write a string, because the key is already out; a kind without a case would
    // leave "kind" with no value.
    switch (target.kind) {
        case RenderTarget::Kind::Primary: out.string("primary"); break;
        case RenderTarget::Kind::Main: out.string("main"); break;
        case RenderTarget::Kind::Subplot:
            out.string("subplot");
            out.key("pane_id");
            out.string(target.pane_id);
            break;
    }
    out.end_object();
}

// A missing value becomes null instead of being skipped, so positions are kept: 1.5, none, 2 is
// written as [1.5, null, 2] and the third value stays third.
void write_optional_values(PrettyWriter& out, const std::vector<std::optional<double>>& values) {
    out.begin_array();
    for (const std::optional<double>& value : values) {
        if (value)
            out.number(*value);
        else
            out.null();
    }
    out.end_array();
}

void write_strings(PrettyWriter& out, const std::vector<std::string>& texts) {
    out.begin_array();
    for (const std::string& text : texts) out.string(text);
    out.end_array();
}

void write_revision(PrettyWriter& out, const DataRevision& revision) {
    out.begin_object();
    out.key("sequence");
    out.unsigned_integer(revision.sequence);
    out.key("trigger");
    out.string(name_of(revision.trigger));
    out.key("is_realtime");
    out.boolean(revision.is_realtime);
    // The key is present even without a last bar, with null as its value. The optional times of a
    // horizontal line are handled the other way and are left out.
    out.key("last_bar_time_ms");
    if (revision.last_bar_time_ms)
        out.integer(*revision.last_bar_time_ms);
    else
        out.null();
    out.end_object();
}

// Scalars and nested values alternate with their keys in a fixed order, so equal series give equal
// text. "color" and "colors" are both written, even when the list is empty.
void write(PrettyWriter& out, const SeriesPrimitive& s) {
    out.begin_object();
    out.key("id"); out.string(s.id);
    out.key("title"); out.string(s.title);
    out.key("target"); write_target(out, s.target);
    out.key("scale"); out.string(name_of(s.scale));
    out.key("values"); write_optional_values(out, s.values);
    out.key("color"); out.string(s.color);
    out.key("colors"); write_strings(out, s.colors);
    out.key("width"); out.number(s.width);
    out.key("kind"); out.string(name_of(s.kind));
    out.key("style"); out.string(name_of(s.style));
    out.key("visible"); out.boolean(s.visible);
    out.end_object();
}

void write(PrettyWriter& out, const HLinePrimitive& h) {
    out.begin_object();
    out.key("id"); out.string(h.id);
    out.key("value"); out.number(h.value);
    out.key("color"); out.string(h.color);
    out.key("width"); out.number(h.width);
    out.key("label"); out.string(h.label);
    // Each end is tested on its own, so a line may have a start without an end or the reverse. An
    // absent end has no member at all, not a null.
    if (h.start_time_ms) {
        out.key("start_time_ms");
        out.number(*h.start_time_ms);
    }
    if (h.end_time_ms) {
        out.key("end_time_ms");
        out.number(*h.end_time_ms);
    }
    out.key("label_position"); out.string(h.label_position);
    out.key("right_anchor"); out.boolean(h.right_anchor);
    out.key("right_gap_px"); out.number(h.right_gap_px);
    out.key("target"); write_target(out, h.target);
    out.key("scale"); out.string(name_of(h.scale));
    out.key("style"); out.string(name_of(h.style));
    out.key("visible"); out.boolean(h.visible);
    out.end_object();
}

// Holds the ids of the two edges as well as their values. Both value arrays keep their gaps as
// null, so the same index in each still refers to the same position.
void write(PrettyWriter& out, const FillPrimitive& f) {
    out.begin_object();
    out.key("id"); out.string(f.id);
    out.key("upper_id"); out.string(f.upper_id);
    out.key("lower_id"); out.string(f.lower_id);
    out.key("upper"); write_optional_values(out, f.upper);
    out.key("lower"); write_optional_values(out, f.lower);
    out.key("color"); out.string(f.color);
    out.key("colors"); write_strings(out, f.colors);
    out.key("target"); write_target(out, f.target);
    out.key("visible"); out.boolean(f.visible);
    out.end_object();
}

// The two end points are written as separate flat members, not as nested points.
void write(PrettyWriter& out, const LinePrimitive& l) {
    out.begin_object();
    out.key("id"); out.string(l.id);
    out.key("t0"); out.number(l.t0);
    out.key("y0"); out.number(l.y0);
    out.key("t1"); out.number(l.t1);
    out.key("y1"); out.number(l.y1);
    out.key("color"); out.string(l.color);
    out.key("width"); out.number(l.width);
    out.key("style"); out.string(name_of(l.style));
    out.key("target"); write_target(out, l.target);
    out.key("visible"); out.boolean(l.visible);
    out.end_object();
}

// Times and prices are written as they stand; nothing here orders t0 and t1 or top and bottom.
void write(PrettyWriter& out, const BoxPrimitive& b) {
    out.begin_object();
    out.key("id"); out.string(b.id);
    out.key("t0"); out.number(b.t0);
    out.key("t1"); out.number(b.t1);
    out.key("top"); out.number(b.top);
    out.key("bottom"); out.number(b.bottom);
    out.key("fill"); out.string(b.fill);
    out.key("border"); out.string(b.border);
    out.key("text"); out.string(b.text);
    out.key("target"); write_target(out, b.target);
    out.key("visible"); out.boolean(b.visible);
    out.end_object();
}

// "location" is passed through as text, with no check against a set of known words.
void write(PrettyWriter& out, const LabelPrimitive& l) {
    out.begin_object();
    out.key("id"); out.string(l.id);
    out.key("time_ms"); out.number(l.time_ms);
    out.key("price"); out.number(l.price);
    out.key("text"); out.string(l.text);
    out.key("location"); out.string(l.location);
    out.key("color"); out.string(l.color);
    out.key("target"); write_target(out, l.target);
    out.key("visible"); out.boolean(l.visible);
    out.end_object();
}

// Not a primitive of its own: only the table overload below calls it, so it has no id or target.
void write(PrettyWriter& out, const TableRow& row) {
    out.begin_object();
    out.key("key"); out.string(row.key);
    out.key("value"); out.string(row.value);
    out.key("color"); out.string(row.color);
    out.end_object();
}

void write(PrettyWriter& out, const TablePrimitive& t) {
    out.begin_object();
    out.key("id"); out.string(t.id);
    out.key("position"); out.string(t.position);
    out.key("rows");
    out.begin_array();
    for (const TableRow& row : t.rows) write(out, row);
    out.end_array();
    out.key("target"); write_target(out, t.target);
    out.key("visible"); out.boolean(t.visible);
    out.end_object();
}

// The key is written even for an empty list, which then gives []. The write overloads must be
// declared above this template: they sit in an unnamed namespace, where argument-dependent lookup
// at the point of instantiation would not find one added below.
template <typename Primitive>
void write_list(PrettyWriter& out, std::string_view key, const std::vector<Primitive>& items) {
    out.key(key);
    out.begin_array();
    for (const Primitive& item : items) write(out, item);
    out.end_array();
}

}  // namespace

// The caller owns the writer and must have it at a place where a value may stand. A new kind of
// primitive needs its own write overload and one more write_list call here.
void write_render_model(PrettyWriter& out, const RenderModel& model) {
    out.begin_object();
    out.key("revision");
    write_revision(out, model.revision);
    write_list(out, "series", model.series);
    write_list(out, "hlines", model.hlines);
    write_list(out, "fills", model.fills);
    write_list(out, "lines", model.lines);
    write_list(out, "boxes", model.boxes);
    write_list(out, "labels", model.labels);
    write_list(out, "tables", model.tables);
    out.key("logs");
    write_strings(out, model.logs);
    out.end_object();
}

}  // namespace quillmar
