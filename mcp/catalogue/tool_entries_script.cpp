// Tools 34 to 65: scripts, strategies, backtests, history research, chart indicators, registry.
#include "mcp/catalogue/tool_entries.h"

namespace quillmar::mcp {

namespace {

using P = ToolProfile;

// Argument descriptions shared by many tools, written once so that they cannot drift apart.
constexpr std::string_view active_pane = "Stable pane ID. Omit to use the active pane.";
// Paired with inline_source on tools that take a script from either place. The exclusion lives in
// this wording alone: build_tool_record emits a flat property list with no condition between two
// arguments, and such tools leave both names out of their required list. A call giving both, or
// neither, therefore still fits the published schema. strategy.save does without this text because
// there script_id and source are both required and used together.
constexpr std::string_view local_script =
    "Local .lua file ID from script.list. Mutually exclusive with source.";
// The counterpart of local_script, so the two texts must keep naming each other's argument. If a
// tool is added that takes both arguments as alternatives, give it both texts; describing just one
// side would leave a client to discover the exclusion by a failed call.
constexpr std::string_view inline_source = "Inline Lua source. Mutually exclusive with script_id.";
// Goes with map_up_to(128) in script.test and backtest.run. The map takes numbers, booleans and
// strings under any key, so {"length": 20} fits while {"length": [20]} does not. Whether a key
// matches an input ID of the manifest can't be expressed in the schema, because the IDs differ by
// script; this text is what tells the caller where keys come from.
constexpr std::string_view param_overrides =
    "Typed input overrides keyed by stable manifest input ID.";
// Describes expected_revision in indicator.add, indicator.update and indicator.remove, where it
// must be a 64-digit hex string. registry.update_draft has an argument of the same name that is an
// integer from 1 upward and comes from registry.get_draft, so this text and the hex64 pattern must
// not be reused there.
constexpr std::string_view configuration_revision =
    "configuration_revision returned by indicator.list_instances.";
// Used for the required idempotency_key of the three indicator mutations, with a length of 8 to
// 128 characters. In this list, the tools that take such a key are the ones given the write or
// destructive profile, which publish idempotentHint as true; the nonidempotent profiles go to
// tools without a key. Keep the two in step: a client may repeat a call on the strength of that
// hint, and the key is what identifies the repeat. The history tools take a key too, but without
// this text's promise about the session.
constexpr std::string_view indicator_key =
    "Unique key for safely retrying this exact mutation during the current desktop session.";
// For indicator.update and indicator.remove, where the instance must already exist and the ID is
// required. indicator.add words its own instance_id differently, since there the ID is optional
// and chosen by the caller.
constexpr std::string_view applied_instance =
    "Stable Lua instance ID returned by indicator.list_instances.";
// Shared by the tools that accept a slug without asking for ownership in its description.
// registry.remove says "Owned" in its own text instead, and registry.create_draft uses the
// separate name indicator_slug, so a change here does not reach either of them.
constexpr std::string_view registry_slug = "Registry indicator slug.";
// The argument name in the entries is the quoted "draft_id"; the unquoted draft_id beside it is
// this text. The other shared names follow the same scheme, so swapping the two positions would
// still look plausible but would publish the description as the property name.
constexpr std::string_view draft_id = "Stable Registry draft ID returned by registry.list_drafts.";
// Accompanies base_version_id when a draft is created or updated. The argument is left out when
// there is no base version; an empty string is not a substitute, because its schema demands at
// least one character.
constexpr std::string_view base_version = "Optional Registry version this draft is based on.";

// The anchors matter because a JSON Schema pattern may match anywhere in the text: without them, a
// longer string that merely contains 64 hex digits would pass. Only lowercase is accepted, so a
// hash must be sent back exactly as it was received. It serves both the source hash of
// strategy.save and the configuration revision of the indicator tools; indicator.undo has its own
// pattern because its token is 32 digits long.
constexpr std::string_view hex64 = "^[a-f0-9]{64}$";
// Each of the three numbers is either 0 or starts with a nonzero digit, which rules out leading
// zeros: 1.0.10 and 1.2.3-beta.1 match, while 01.2.3 and 1.2 do not. The doubled backslashes are
// C++ escapes, so the published regex contains \. and matches a literal dot; with a single
// backslash the literal would not hold that regex.
constexpr std::string_view semver =
    "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(?:[-+][0-9A-Za-z.-]+)?$";

// Builds a new schema on every call, so each entry owns its copy and one tool can be given a
// tighter limit without touching the others. The minimum of 1 turns away an empty ID, which means
// "no local script" is expressed by omitting the argument.
ArgSchema script_id() {
    return string().length(1, 255);
}
// The limit is 512 * 1024 = 524288. JSON Schema counts characters, not bytes, so a script with
// many non-ASCII characters can take more than 512 KiB in UTF-8 and still fit. Code that sizes
// buffers or storage from this figure has to allow for that.
ArgSchema source() {
    return string().length(1, 524288);
}
// Serves history jobs and backtest jobs alike, so the schema can't tell one kind of ID from the
// other. history_job_id in backtest.run and the elements of job_ids in backtest.compare spell out
// the same minimum themselves; a new limit set here has to be repeated there.
ArgSchema job_id() {
    return string().min_length(1);
}
// Restricts the length and nothing else: no character set is published for a slug. The
// indicator_slug argument of registry.create_draft repeats the bounds 1 and 255 by hand and must
// be changed together with this function.
ArgSchema slug() {
    return string().length(1, 255);
}

}  // namespace

// Each entry gives name, profile, description, arguments and required names, the last two being
// optional. An entry with arguments but no required list, such as script.inspect, makes them all
// optional. Required names are plain text that nothing here compares with the arguments. Because
// the published schema forbids additional properties, a misspelt one would demand a property that
// is also forbidden, and no call could satisfy it. Keep the entries in the order of their numbers,
// since the vector preserves it, and put any rule between arguments in the description.
std::vector<ToolEntry> script_and_registry_tools() {
    return {
        // 34
        {"script.list", P::read,
         "List local Lua files with API version, validation state, source hash, and diagnostics "
         "without returning source code."},
        // 35
        {"script.inspect",
         P::read,
         "Parse and validate one local or inline Lua script without executing it. Provide exactly "
         "one of script_id or source.",
         {
             {"script_id", script_id(), local_script},
             {"source", source(), inline_source},
         }},
        // 36
        {"script.test",
         P::read,
         "Execute one valid Lua v2 script against a pane's already-loaded immutable snapshot under "
         "strict runtime and output limits. External HTTP capability and v1 execution are "
         "rejected.",
         {
             {"output_limit", integer().range(1, 5000).default_to(500)},
             {"pane_id", integer().at_least(1), active_pane},
             {"params", map_up_to(128), param_overrides},
             {"script_id", script_id(), local_script},
             {"source", source(), inline_source},
         }},
        // 37
        {"strategy.inspect",
         P::read,
         "Validate a causal Lua strategy v3 manifest and on_bar entry point without running it. "
         "Reports future-access and HTTP restrictions.",
         {
             {"script_id", script_id(), local_script},
             {"source", source(), inline_source},
         }},
        // 38
        {"strategy.save",
         P::write_nonidempotent,
         "Save a validated local Lua strategy. Existing files require expected_source_hash "
         "optimistic locking and Registry-managed packages cannot be overwritten.",
         {
             {"expected_source_hash", string().pattern(hex64),
              "Required when overwriting an existing file."},
             {"script_id", script_id()},
             {"source", source()},
         },
         {"script_id", "source"}},
        // 39
        {"backtest.run",
         P::write_nonidempotent,
         "Start a deterministic background bar backtest against a pane's already-loaded data and "
         "immediately return a job ID. This never grants live trading access.",
         {
             {"annualization_days", integer().range(1, 3660).default_to(365),
              "Periods per year used for daily Sharpe and Sortino annualization."},
             {"end_ms", integer().at_least(1), "Exclusive UTC epoch-millisecond upper bound."},
             {"end_position",
              one_of({"liquidate_at_close", "mark_to_market"}).default_to("liquidate_at_close")},
             {"fee_bps", integer().range(0, 10000).default_to(0)},
             {"history_job_id", string().min_length(1),
              "Optional completed research.history job. When present, the requested backtest "
              "interval must fit inside its still-retained complete coverage and the result "
              "retains "
              "the evidence."},
             {"initial_capital", decimal_positive()},
             {"lot_size", decimal_positive()},
             {"minimum_notional", decimal_non_negative().default_to(0)},
             {"pane_id", integer().at_least(1), active_pane},
             {"params", map_up_to(128), param_overrides},
             {"risk_free_rate_percent", number().above(-100).at_most(1000).default_to(0),
              "Annual risk-free rate in percent."},
             {"script_id", script_id(), local_script},
             {"seed", integer().at_least(0).default_to(0)},
             {"slippage_bps", integer().range(0, 10000).default_to(0)},
             {"slippage_ticks", integer().range(0, 1000000).default_to(0)},
             {"source", source(), inline_source},
             {"start_ms", integer().at_least(0)},
             {"tick_size", decimal_positive()},
         }},
        // 40
        {"research.history.request",
         P::write,
         "Request up to 5,000 closed K-lines for one explicitly pinned pane through Quillmar's "
         "existing cache/archive/collector history pipeline. Returns a bounded local research job; "
         "never accepts arbitrary URLs, files, sources, or scripts.",
         {
             {"expected_data_revision", integer().at_least(0),
              "Current pane market data revision; request is rejected if the pane data changed "
              "before dispatch."},
             {"expected_market", string().length(3, 128),
              "Exact market returned by the pinned pane, preventing a stale pane from loading a "
              "different instrument."},
             {"from_ms", integer().at_least(0),
              "Inclusive UTC epoch-millisecond lower bound, aligned to the pane timeframe."},
             {"idempotency_key", string().length(8, 128)},
             {"pane_id", integer().at_least(1), active_pane},
             {"to_ms", integer().at_least(1),
              "Exclusive UTC epoch-millisecond upper bound. Must be a closed-bar boundary and no "
              "later than now."},
         },
         {"pane_id", "expected_market", "expected_data_revision", "from_ms", "to_ms",
          "idempotency_key"}},
        // 41
        {"research.history.get_status",
         P::read,
         "Read a history research job's queue/loading/terminal state, exact bar coverage, missing "
         "bars, current revision, and data-quality evidence. Analyze only when analysis_ready is "
         "true.",
         {
             {"job_id", job_id()},
         },
         {"job_id"}},
        // 42
        {"research.history.cancel",
         P::write,
         "Cancel this research wait. An already-started shared cache/backfill may continue warming "
         "local history, but the cancelled job must not be used as analysis evidence.",
         {
             {"idempotency_key", string().length(8, 128)},
             {"job_id", job_id()},
         },
         {"job_id", "idempotency_key"}},
        // 43
        {"backtest.get_status",
         P::read,
         "Read backtest job status and bar progress.",
         {
             {"job_id", job_id()},
         },
         {"job_id"}},
        // 44
        {"backtest.get_result",
         P::read,
         "Read a completed backtest summary or a bounded page of orders, fills, trades, equity, "
         "benchmark, monthly returns, drawdown episodes, or the renderer-neutral chart model.",
         {
             {"cursor", integer().at_least(0).default_to(0)},
             {"job_id", job_id()},
             {"limit", integer().range(1, 1000).default_to(200)},
             {"section", one_of({"summary", "orders", "fills", "trades", "equity", "benchmark",
                                 "monthly_returns", "drawdowns", "render"})
                             .default_to("summary")},
         },
         {"job_id"}},
        // 45
        {"backtest.cancel",
         P::write_nonidempotent,
         "Request cooperative cancellation of a running local backtest job.",
         {
             {"job_id", job_id()},
         },
         {"job_id"}},
        // 46
        {"backtest.compare",
         P::read,
         "Compare metrics from two to eight completed backtest jobs using the same result "
         "contract.",
         {
             {"job_ids", array_of(string().min_length(1)).items(2, 8)},
         },
         {"job_ids"}},
        // 47
        {"indicator.list_instances",
         P::read,
         "List built-in and Lua indicator instances configured on a pane, including stable script "
         "output IDs and last evaluated data revision.",
         {
             {"pane_id", integer().at_least(1), active_pane},
         }},
        // 48
        {"indicator.get_output",
         P::read,
         "Read stable output IDs and bounded values from an applied Lua indicator. Reports whether "
         "the result is stale relative to the current market revision.",
         {
             {"instance_id", string().min_length(1),
              "Stable Lua indicator instance ID returned by indicator.list_instances."},
             {"limit", integer().range(1, 5000).default_to(500), "Newest values per series."},
             {"output_id", string().min_length(1),
              "Optional stable script output ID. Omit to return all supported outputs."},
             {"pane_id", integer().at_least(1), active_pane},
         },
         {"instance_id"}},
        // 49
        {"indicator.add",
         P::write,
         "Validate and add one local Lua v2 indicator to a chart pane. Requires the latest "
         "configuration_revision and an idempotency key; returns an undo token.",
         {
             {"expected_revision", string().pattern(hex64), configuration_revision},
             {"idempotency_key", string().length(8, 128), indicator_key},
             {"instance_id", string().length(1, 255),
              "Optional caller-selected stable instance ID."},
             {"pane_id", integer().at_least(1), active_pane},
             {"params", map_up_to(128)},
             {"script_id", script_id(), local_script},
             {"source", source(), inline_source},
         },
         {"expected_revision", "idempotency_key"}},
        // 50
        {"indicator.update",
         P::write,
         "Update parameters or visibility for one applied Lua indicator. Requires optimistic "
         "locking "
         "and returns an undo token.",
         {
             {"expected_revision", string().pattern(hex64), configuration_revision},
             {"idempotency_key", string().length(8, 128), indicator_key},
             {"instance_id", string().length(1, 255), applied_instance},
             {"pane_id", integer().at_least(1), active_pane},
             {"params", map_up_to(128)},
             {"visible", boolean()},
         },
         {"instance_id", "expected_revision", "idempotency_key"}},
        // 51
        {"indicator.remove",
         P::destructive,
         "Remove one applied Lua indicator from a pane. Requires optimistic locking and returns an "
         "undo token.",
         {
             {"expected_revision", string().pattern(hex64), configuration_revision},
             {"idempotency_key", string().length(8, 128), indicator_key},
             {"instance_id", string().length(1, 255), applied_instance},
             {"pane_id", integer().at_least(1), active_pane},
         },
         {"instance_id", "expected_revision", "idempotency_key"}},
        // 52
        {"indicator.undo",
         P::write_nonidempotent,
         "Undo one MCP chart-indicator mutation if the chart configuration has not changed since "
         "that mutation.",
         {
             {"undo_token", string().pattern("^[a-f0-9]{32}$")},
         },
         {"undo_token"}},
        // 53
        {"registry.list",
         P::read,
         "Search the configured Indicator Registry. Returns bounded community catalog metadata "
         "without package source.",
         {
             {"cursor", integer().at_least(0).default_to(0)},
             {"limit", integer().range(1, 100).default_to(25)},
             {"query", string().max_length(200), "Optional title, slug, summary, or tag search."},
         }},
        // 54
        {"registry.get",
         P::read,
         "Read one Registry indicator and its versions. Private entries require the desktop user's "
         "active login.",
         {
             {"slug", slug(), registry_slug},
         },
         {"slug"}},
        // 55
        {"registry.list_drafts", P::read,
         "List Registry drafts owned by the signed-in desktop user."},
        // 56
        {"registry.get_draft",
         P::read,
         "Read one owned Registry draft, including source and its optimistic-lock revision.",
         {
             {"draft_id", string().length(1, 255), draft_id},
         },
         {"draft_id"}},
        // 57
        {"registry.create_draft",
         P::write_nonidempotent,
         "Create a private server-side Registry draft from one local or inline Lua source. It is "
         "not "
         "published or submitted for review.",
         {
             {"base_version_id", string().length(1, 255), base_version},
             {"indicator_slug", string().length(1, 255),
              "Optional Registry indicator slug associated with a new draft."},
             {"script_id", script_id(), local_script},
             {"source", source(), inline_source},
         }},
        // 58
        {"registry.update_draft",
         P::write_nonidempotent,
         "Update an owned Registry draft using expected_revision optimistic locking.",
         {
             {"base_version_id", string().length(1, 255), base_version},
             {"draft_id", string().length(1, 255), draft_id},
             {"expected_revision", integer().at_least(1),
              "Revision returned by registry.get_draft; stale writes are rejected."},
             {"script_id", script_id(), local_script},
             {"source", source(), inline_source},
         },
         {"draft_id", "expected_revision"}},
        // 59
        {"registry.delete_draft",
         P::destructive_nonidempotent,
         "Delete one private Registry draft owned by the signed-in desktop user.",
         {
             {"draft_id", string().length(1, 255), draft_id},
         },
         {"draft_id"}},
        // 60
        {"registry.install",
         P::write_nonidempotent,
         "Download, verify, and install the latest published community indicator locally.",
         {
             {"slug", slug(), registry_slug},
         },
         {"slug"}},
        // 61
        {"registry.uninstall",
         P::destructive_nonidempotent,
         "Remove one installed community indicator from this account and device.",
         {
             {"slug", slug(), registry_slug},
         },
         {"slug"}},
        // 62
        {"registry.remove",
         P::destructive_nonidempotent,
         "Hide an owned published indicator from every client while retaining audit history.",
         {
             {"slug", slug(), "Owned Registry indicator slug."},
         },
         {"slug"}},
        // 63
        {"registry.favorite",
         P::write_nonidempotent,
         "Add a published community indicator to the account's synchronized favorites.",
         {
             {"slug", slug(), registry_slug},
         },
         {"slug"}},
        // 64
        {"registry.unfavorite",
         P::destructive_nonidempotent,
         "Remove a community indicator from the account's synchronized favorites.",
         {
             {"slug", slug(), registry_slug},
         },
         {"slug"}},
        // 65
        {"registry.publish",
         P::write_nonidempotent,
         "Validate a Lua v2 indicator or Lua v3 strategy locally, then ask the Registry to "
         "validate, "
         "sign, and publish the immutable version immediately.",
         {
             {"changelog", string().max_length(4000)},
             {"minimum_client_version", string().max_length(64)},
             {"script_id", script_id(), local_script},
             {"semver", string().pattern(semver)},
             {"source", source(), inline_source},
             {"tags", array_of(string().length(1, 32)).max_items(8)},
             {"visibility", one_of({"public_source", "public_protected", "private"})},
         },
         {"semver", "visibility"}},
    };
}

}  // namespace quillmar::mcp
