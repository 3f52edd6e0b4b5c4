#include "backtest/report/render_json.h"

#include <string_view>

#include "backtest/report/json_members.h"
#include "backtest/report/report_names.h"

namespace quillmar {
namespace {

using json::Writer;
using json_members::member;

void write_target(Writer& out, const RenderTarget& target) {
    out.begin_object();
    member(out, "kind", name_of(target.kind));
    if (target.kind == RenderTarget::Kind::Subplot) member(out, "pane_id", target.pane_id);
    out.end_object();
}

void write_strings(Writer& out, const std::vector<std::string>& texts) {
    out.begin_array();
    for (const std::string& text : texts) out.string(text);
    out.end_array();
}

void write_revision(Writer& out, const DataRevision& revision) {
    out.begin_object();
    member(out, "sequence", revision.sequence);
    member(out, "trigger", name_of(revision.trigger));
    member(out, "is_realtime", revision.is_realtime);
    member(out, "last_bar_time_ms", revision.last_bar_time_ms);
    out.end_object();
}

void write(Writer& out, const SeriesPrimitive& s) {
    out.begin_object();
    member(out, "id", s.id);
    member(out, "title", s.title);
    out.key("target");
    write_target(out, s.target);
    member(out, "scale", name_of(s.scale));
    out.key("values");
    out.number_array(s.values);
    member(out, "color", s.color);
    out.key("colors");
    write_strings(out, s.colors);
    member(out, "width", s.width);
    member(out, "kind", name_of(s.kind));
    member(out, "style", name_of(s.style));
    member(out, "visible", s.visible);
    out.end_object();
}

void write(Writer& out, const HLinePrimitive& h) {
    out.begin_object();
    member(out, "id", h.id);
    member(out, "value", h.value);
    member(out, "color", h.color);
    member(out, "width", h.width);
    member(out, "label", h.label);
    // Unlike every other optional value, absent times are left out rather than written null.
    if (h.start_time_ms) member(out, "start_time_ms", *h.start_time_ms);
    if (h.end_time_ms) member(out, "end_time_ms", *h.end_time_ms);
    member(out, "label_position", h.label_position);
    member(out, "right_anchor", h.right_anchor);
    member(out, "right_gap_px", h.right_gap_px);
    out.key("target");
    write_target(out, h.target);
    member(out, "scale", name_of(h.scale));
    member(out, "style", name_of(h.style));
    member(out, "visible", h.visible);
    out.end_object();
}

void write(Writer& out, const FillPrimitive& f) {
    out.begin_object();
    member(out, "id", f.id);
    member(out, "upper_id", f.upper_id);
    member(out, "lower_id", f.lower_id);
    out.key("upper");
    out.number_array(f.upper);
    out.key("lower");
    out.number_array(f.lower);
    member(out, "color", f.color);
    out.key("colors");
    write_strings(out, f.colors);
    out.key("target");
    write_target(out, f.target);
    member(out, "visible", f.visible);
    out.end_object();
}

void write(Writer& out, const LinePrimitive& l) {
    out.begin_object();
    member(out, "id", l.id);
    member(out, "t0", l.t0);
    member(out, "y0", l.y0);
    member(out, "t1", l.t1);
    member(out, "y1", l.y1);
    member(out, "color", l.color);
    member(out, "width", l.width);
    member(out, "style", name_of(l.style));
    out.key("target");
    write_target(out, l.target);
    member(out, "visible", l.visible);
    out.end_object();
}

void write(Writer& out, const BoxPrimitive& b) {
    out.begin_object();
    member(out, "id", b.id);
    member(out, "t0", b.t0);
    member(out, "t1", b.t1);
    member(out, "top", b.top);
    member(out, "bottom", b.bottom);
    member(out, "fill", b.fill);
    member(out, "border", b.border);
    member(out, "text", b.text);
    out.key("target");
    write_target(out, b.target);
    member(out, "visible", b.visible);
    out.end_object();
}

void write(Writer& out, const LabelPrimitive& l) {
    out.begin_object();
    member(out, "id", l.id);
    member(out, "time_ms", l.time_ms);
    member(out, "price", l.price);
    member(out, "text", l.text);
    member(out, "location", l.location);
    member(out, "color", l.color);
    out.key("target");
    write_target(out, l.target);
    member(out, "visible", l.visible);
    out.end_object();
}

void write(Writer& out, const TableRow& row) {
    out.begin_object();
    member(out, "key", row.key);
    member(out, "value", row.value);
    member(out, "color", row.color);
    out.end_object();
}

void write(Writer& out, const TablePrimitive& t) {
    out.begin_object();
    member(out, "id", t.id);
    member(out, "position", t.position);
    out.key("rows");
    out.begin_array();
    for (const TableRow& row : t.rows) write(out, row);
    out.end_array();
    out.key("target");
    write_target(out, t.target);
    member(out, "visible", t.visible);
    out.end_object();
}

template <typename Primitive>
void write_list(Writer& out, std::string_view key, const std::vector<Primitive>& items) {
    out.key(key);
    out.begin_array();
    for (const Primitive& item : items) write(out, item);
    out.end_array();
}

}  // namespace

void write_render_model(Writer& out, const RenderModel& model) {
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
