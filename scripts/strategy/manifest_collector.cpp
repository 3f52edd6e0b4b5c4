/*
 * Turns a script's declarations into C++ records: each bound function checks its argument types,
 * stops there if the collector isn't recording, reads the Lua values into a plain struct of views,
 * and passes that to a collector function that validates and stores them. `strategy` builds the
 * manifest, while the input functions append to the collector's separate `inputs` list, so the two
 * meet only in the shared `ManifestCollector`. Bad declarations become diagnostics and let the
 * script run on. Only wrong argument types and failed allocations are raised as script errors
 * here, and the raise happens after the collector function has returned.
 */
#include "scripts/strategy/manifest_collector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <lua.hpp>

#include "common/utf8.h"
#include "scripts/lua_host/script_engine.h"
#include "scripts/strategy/identifiers.h"

// The lua_CFunctions below read their arguments into plain values (views into strings that the
// argument tables keep alive) and hand them to the collector functions, which are the only code
// that builds C++ objects and never touch Lua. A collector function reports a failed allocation
// by returning false; the Lua side then raises the memory error.

namespace quillmar {

namespace {

// --- C++ side --------------------------------------------------------------------------------

struct ManifestFields {
    // An empty member means the key was absent or held another type; `store_manifest` then leaves
    // the manifest's default, such as 300 for `history`. The views point into Lua strings, so they
    // are good only while those values stay on the Lua stack.
    std::optional<lua_Integer> api_version;
    std::optional<std::string_view> id;
    std::optional<std::string_view> title;
    std::optional<std::string_view> description;
    std::optional<lua_Integer> history;
    std::optional<lua_Integer> pyramiding;
};

// Returns false only when an exception was caught, so an unknown or forbidden name still counts as
// success and the remaining names are processed. The function-level `try` keeps exceptions from
// passing through Lua's frames, and `noexcept` relies on it.
bool add_capability(ManifestCollector& c, std::vector<Capability>& kept,
                    std::string_view name) noexcept try {
    auto capability = parse_capability(name);
    if (!capability) {
        // The name comes from the script as raw bytes, so it is made valid UTF-8 before it enters
        // a message.
        c.diagnostics.push_back(
            error_diagnostic(DiagnosticPhase::Manifest, "strategy.capability",
                             "unknown capability '" + to_valid_utf8(name) + "'"));
    } else if (*capability == Capability::Http) {
        // Reported under the Capability phase, unlike an unknown name, and not kept. A list of
        // just "http" therefore leaves `kept` empty and the manifest falls back to its default.
        c.diagnostics.push_back(
            error_diagnostic(DiagnosticPhase::Capability, "strategy.http.forbidden",
                             "HTTP capability is forbidden in deterministic backtests"));
    } else {
        kept.push_back(*capability);
    }
    return true;
} catch (...) {
    return false;
}

// Starts from a default manifest and overwrites just the fields that were given. The result is
// built locally and moved into the collector last, so a failed allocation leaves the previous
// manifest in place. `m.inputs` stays empty here.
bool store_manifest(ManifestCollector& c, std::vector<Capability>& capabilities,
                    const ManifestFields& f) noexcept try {
    StrategyManifest m;
    // An empty list must not replace the default: a script that names no usable capability still
    // gets `Bars`.
    if (!capabilities.empty()) m.capabilities = std::move(capabilities);
    if (f.api_version)
        m.api_version = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*f.api_version));
    if (f.id) m.id = to_valid_utf8(*f.id);
    if (f.title) m.title = to_valid_utf8(*f.title);
    if (f.description) m.description = to_valid_utf8(*f.description);
    // A negative count becomes 0 before the cast, which would otherwise turn -1 into a huge
    // unsigned number.
    if (f.history) m.history = *f.history < 0 ? 0 : static_cast<std::uint64_t>(*f.history);
    // Clamped without a diagnostic: 250 is stored as 100 and -5 as 0.
    if (f.pyramiding)
        m.pyramiding = static_cast<std::uint32_t>(std::clamp<lua_Integer>(*f.pyramiding, 0, 100));
    c.manifest = std::move(m);
    return true;
} catch (...) {
    return false;
}

// One input declaration as read from Lua. `kind` tells which of the three defaults is meaningful;
// the other two keep their initial values. All members are plain values or views, so a Lua error
// that unwinds the calling frame has nothing to release.
struct InputDeclaration {
    InputKind kind = InputKind::Float;
    std::string_view id;
    double default_float = 0;
    std::int64_t default_int = 0;
    bool default_bool = false;
    double min = 0;
    double max = 0;
    std::optional<std::string_view> label;
    std::optional<std::string_view> group;
    std::optional<std::string_view> tooltip;
};

// Checks the id first, then the range, and reports at most one diagnostic per declaration. A
// rejected input is dropped and the result is still true, because false stands for a failed
// allocation.
bool declare_input(ManifestCollector& c, const InputDeclaration& d) noexcept try {
    std::string id = to_valid_utf8(d.id);
    bool duplicate = false;
    // Compares against accepted inputs only, so an id whose first declaration was rejected for its
    // range can be declared again.
    for (const auto& input : c.inputs) duplicate = duplicate || input.id == d.id;
    if (!is_valid_identifier(d.id) || duplicate) {
        c.diagnostics.push_back(
            error_diagnostic(DiagnosticPhase::Manifest, "strategy.input.id",
                             "invalid or duplicate strategy input id '" + id + "'"));
        return true;
    }
    // The bounds are inclusive and may be equal. Infinite bounds are refused, so an input can't be
    // declared open-ended.
    bool valid = std::isfinite(d.min) && std::isfinite(d.max) && d.min <= d.max;
    // A bool default needs no range check. For the others, a float default of 5 with bounds 0 and
    // 4 fails here, while 4 passes.
    if (d.kind != InputKind::Bool) {
        double value =
            d.kind == InputKind::Float ? d.default_float : static_cast<double>(d.default_int);
        valid = valid && std::isfinite(value) && d.min <= value && value <= d.max;
    }
    if (!valid) {
        c.diagnostics.push_back(
            error_diagnostic(DiagnosticPhase::Manifest, "strategy.input.range",
                             "strategy input '" + id + "' has an invalid range/default"));
        return true;
    }
    StrategyInput input;
    input.id = id;
    // Without a label the id is shown instead; a missing group or tooltip becomes empty text.
    input.label = d.label ? to_valid_utf8(*d.label) : id;
    input.group = d.group ? to_valid_utf8(*d.group) : std::string();
    input.tooltip = d.tooltip ? to_valid_utf8(*d.tooltip) : std::string();
    input.kind = d.kind;
    switch (d.kind) {
        case InputKind::Float:
            input.default_value = ParamValue{d.default_float};
            break;
        case InputKind::Int:
            input.default_value = ParamValue{d.default_int};
            break;
        // Reached just for Bool, since the three input functions set no other kind.
        default:
            input.default_value = ParamValue{d.default_bool};
            break;
    }
    input.min = d.min;
    input.max = d.max;
    c.inputs.push_back(std::move(input));
    return true;
} catch (...) {
    return false;
}

// --- Lua side --------------------------------------------------------------------------------

ManifestCollector& collector_of(lua_State* L) {
    // The first upvalue carries the collector pointer that `register_manifest_functions` hands to
    // the engine.
    return *static_cast<ManifestCollector*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Called from the Lua-facing functions once the collector function has returned, so no C++ object
// of the collector side is alive when the error unwinds the stack.
void raise_out_of_memory(lua_State* L) {
    raise_script_error(L, "not enough memory");
}

// Pushes map[key] (raw) and returns its type; the value stays on the stack.
int push_field(lua_State* L, int map, const char* key) {
    // The key is replaced on the stack by its value, a net growth of one slot. The raw lookup
    // skips metamethods, so reading a field runs no script code.
    lua_pushstring(L, key);
    return lua_rawget(L, map);
}

// Leaves the value on the stack on purpose: that keeps the string reachable, and the returned view
// valid, until the host function returns. The strict type test also keeps `lua_tolstring` from
// converting a number in place.
std::optional<std::string_view> string_field(lua_State* L, int map, const char* key) {
    if (push_field(L, map, key) != LUA_TSTRING) return std::nullopt;
    size_t len;
    const char* text = lua_tolstring(L, -1, &len);
    return std::string_view(text, len);
}

// Accepts Lua integers only: the float 3.0 and the string "3" both read as absent.
std::optional<lua_Integer> integer_field(lua_State* L, int map, const char* key) {
    push_field(L, map, key);
    if (lua_type(L, -1) != LUA_TNUMBER || !lua_isinteger(L, -1)) return std::nullopt;
    return lua_tointeger(L, -1);
}

int host_strategy(lua_State* L) {
    ManifestCollector& c = collector_of(L);
    if (!arguments_match(L, {{ArgKind::Map}})) raise_function_not_found(L, "strategy");
    // Comes after the argument check, so wrong types still raise an error while recording is off.
    if (!c.recording) return 0;
    // Counted before anything is built, so repeated calls show up here even though each one
    // replaces the stored manifest.
    ++c.strategy_calls;
    // Reserves room for the values left on the stack below: the capability list, one element at a
    // time, and six fields.
    luaL_checkstack(L, 16, "strategy");
    std::vector<Capability>* kept = &c.pending_capabilities;  // owned by the collector
    // Drops whatever an earlier call left behind, including the unspecified contents of a vector
    // that was moved from.
    kept->clear();
    bool ok = true;
    if (push_field(L, 1, "capabilities") == LUA_TTABLE) {
        int list = lua_gettop(L);
        TableShape shape = table_shape(L, list);
        // A table of another shape is ignored without a diagnostic, as are non-string elements in
        // the loop below.
        if (shape == TableShape::Array) {
            lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, list));
            for (lua_Integer i = 1; i <= n && ok; ++i) {
                if (lua_rawgeti(L, list, i) == LUA_TSTRING) {
                    size_t len;
                    const char* text = lua_tolstring(L, -1, &len);
                    ok = add_capability(c, *kept, std::string_view(text, len));
                }
                // Popping each element keeps stack use constant for a list of any length; `text`
                // must not be used after this.
                lua_pop(L, 1);
            }
        }
    }
    ManifestFields fields;
    fields.api_version = integer_field(L, 1, "api_version");
    fields.id = string_field(L, 1, "id");
    fields.title = string_field(L, 1, "title");
    fields.description = string_field(L, 1, "description");
    fields.history = integer_field(L, 1, "history");
    fields.pyramiding = integer_field(L, 1, "pyramiding");
    // Runs even when some capabilities were rejected, so the manifest exists alongside their
    // diagnostics.
    ok = ok && store_manifest(c, *kept, fields);
    if (!ok) raise_out_of_memory(L);
    return 0;
}

// Pushes three values that stay on the stack and keep the views in `d` alive until `declare_input`
// has copied them.
void read_options(lua_State* L, int map, InputDeclaration& d) {
    d.label = string_field(L, map, "label");
    d.group = string_field(L, map, "group");
    d.tooltip = string_field(L, map, "tooltip");
}

// Relies on `arguments_match` having confirmed a string at `index`. The argument slot itself keeps
// the text alive.
std::string_view string_argument(lua_State* L, int index) {
    size_t len;
    const char* text = lua_tolstring(L, index, &len);
    return std::string_view(text, len);
}

int host_input_float(lua_State* L) {
    ManifestCollector& c = collector_of(L);
    if (!arguments_match(L, {{ArgKind::String},
                             {ArgKind::Float},
                             {ArgKind::Float},
                             {ArgKind::Float},
                             {ArgKind::Map}}))
        raise_function_not_found(L, "input_float");
    if (!c.recording) return 0;
    InputDeclaration d;
    d.kind = InputKind::Float;
    d.id = string_argument(L, 1);
    d.default_float = lua_tonumber(L, 2);
    d.min = lua_tonumber(L, 3);
    d.max = lua_tonumber(L, 4);
    read_options(L, 5, d);
    if (!declare_input(c, d)) raise_out_of_memory(L);
    return 0;
}

int host_input_int(lua_State* L) {
    ManifestCollector& c = collector_of(L);
    if (!arguments_match(L, {{ArgKind::String},
                             {ArgKind::Integer},
                             {ArgKind::Integer},
                             {ArgKind::Integer},
                             {ArgKind::Map}}))
        raise_function_not_found(L, "input_int");
    if (!c.recording) return 0;
    InputDeclaration d;
    d.kind = InputKind::Int;
    d.id = string_argument(L, 1);
    d.default_int = lua_tointeger(L, 2);
    // Bounds are held as doubles for every kind, so int and float inputs share one range check.
    d.min = static_cast<double>(lua_tointeger(L, 3));
    d.max = static_cast<double>(lua_tointeger(L, 4));
    read_options(L, 5, d);
    if (!declare_input(c, d)) raise_out_of_memory(L);
    return 0;
}

int host_input_bool(lua_State* L) {
    ManifestCollector& c = collector_of(L);
    if (!arguments_match(L, {{ArgKind::String}, {ArgKind::Boolean}, {ArgKind::Map}}))
        raise_function_not_found(L, "input_bool");
    if (!c.recording) return 0;
    InputDeclaration d;
    d.kind = InputKind::Bool;
    d.id = string_argument(L, 1);
    d.default_bool = lua_toboolean(L, 2) != 0;
    // Nominal bounds, so that a bool passes the shared finite-range test; they are also stored as
    // the input's `min` and `max`.
    d.min = 0.0;
    d.max = 1.0;
    read_options(L, 3, d);
    if (!declare_input(c, d)) raise_out_of_memory(L);
    return 0;
}

}  // namespace

// Stops at the first failure and returns its error; functions registered before it are not
// removed.
std::expected<void, std::string> register_manifest_functions(ScriptEngine& engine,
                                                             ManifestCollector& collector) {
    const std::pair<const char*, lua_CFunction> functions[] = {
        {"strategy", host_strategy},
        {"input_float", host_input_float},
        {"input_int", host_input_int},
        {"input_bool", host_input_bool},
    };
    for (const auto& [name, function] : functions) {
        auto registered = engine.register_function(name, function, &collector);
        if (!registered) return registered;
    }
    return {};
}

}  // namespace quillmar
