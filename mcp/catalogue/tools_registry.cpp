// registry: the configured Indicator Registry through the desktop user's own login: search,
// drafts, installs, favourites, removal and publishing.
#include "mcp/catalogue/tool_arguments.h"
#include "mcp/catalogue/tool_groups.h"

namespace quillmar::mcp {

namespace {

// The length bounds leave an empty slug outside the schema. registry.remove passes its own
// description to say that the slug must be an owned one; the other tools that take a slug keep the
// default text.
ToolArgument slug_argument(std::string_view description = "Registry indicator slug.") {
    return {"slug", string().length(1, 255), description};
}

// Shared by the tools that read, update and delete a draft, so all three describe the ID alike and
// a change of its bounds reaches them together.
ToolArgument draft_id_argument() {
    return {"draft_id", string().length(1, 255),
            "Stable Registry draft ID returned by registry.list_drafts."};
}

ToolArgument base_version_argument() {
    return {"base_version_id", string().length(1, 255),
            "Optional Registry version this draft is based on."};
}

// Three dot-separated numbers, each 0 or without a leading zero, then at most one suffix begun by
// '-' or '+'. So "1.2.0" and "1.2.0-beta.1" match, while "1.02.0" and "1.2" do not. The anchors
// make the whole value count, and the doubled backslashes reach the pattern as single ones, so
// that a dot matches only a dot.
constexpr std::string_view semver_pattern =
    "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(?:[-+][0-9A-Za-z.-]+)?$";

}  // namespace

// Each entry gives a name, a profile, a description, the arguments, and last the names of the
// required ones. An argument missing from that last list is optional, so a new mandatory argument
// must be added in both places. Entries that take something away (delete_draft, uninstall, remove,
// unfavorite) use the destructive profile; the other changes use write_nonidempotent, and none of
// them takes an idempotency key.
std::vector<ToolEntry> registry_tools() {
    using P = ToolProfile;
    // Where a tool takes a script, neither the local script nor the inline source is listed as
    // required, because a caller supplies one in place of the other. An update must carry
    // expected_revision: after registry.get_draft returns revision 7, the caller sends 7, and a
    // draft that has moved on is to be refused.
    return {
        {"registry.list",
         P::read,
         "Search the configured Indicator Registry. Returns bounded community catalog metadata "
         "without package source.",
         {
             {"cursor", integer().at_least(0).default_to(0)},
             {"limit", integer().range(1, 100).default_to(25)},
             {"query", string().max_length(200), "Optional title, slug, summary, or tag search."},
         }},
        {"registry.get",
         P::read,
         "Read one Registry indicator and its versions. Private entries require the desktop user's "
         "active login.",
         {slug_argument()},
         {"slug"}},
        {"registry.list_drafts", P::read,
         "List Registry drafts owned by the signed-in desktop user."},
        {"registry.get_draft",
         P::read,
         "Read one owned Registry draft, including source and its optimistic-lock revision.",
         {draft_id_argument()},
         {"draft_id"}},
        {"registry.create_draft",
         P::write_nonidempotent,
         "Create a private server-side Registry draft from one local or inline Lua source. It is "
         "not published or submitted for review.",
         {
             base_version_argument(),
             {"indicator_slug", string().length(1, 255),
              "Optional Registry indicator slug associated with a new draft."},
             local_script_argument(),
             inline_source_argument(),
         }},
        {"registry.update_draft",
         P::write_nonidempotent,
         "Update an owned Registry draft using expected_revision optimistic locking.",
         {
             base_version_argument(),
             draft_id_argument(),
             {"expected_revision", integer().at_least(1),
              "Revision returned by registry.get_draft; stale writes are rejected."},
             local_script_argument(),
             inline_source_argument(),
         },
         {"draft_id", "expected_revision"}},
        {"registry.delete_draft",
         P::destructive_nonidempotent,
         "Delete one private Registry draft owned by the signed-in desktop user.",
         {draft_id_argument()},
         {"draft_id"}},
        {"registry.install",
         P::write_nonidempotent,
         "Download, verify, and install the latest published community indicator locally.",
         {slug_argument()},
         {"slug"}},
        {"registry.uninstall",
         P::destructive_nonidempotent,
         "Remove one installed community indicator from this account and device.",
         {slug_argument()},
         {"slug"}},
        {"registry.remove",
         P::destructive_nonidempotent,
         "Hide an owned published indicator from every client while retaining audit history.",
         {slug_argument("Owned Registry indicator slug.")},
         {"slug"}},
        {"registry.favorite",
         P::write_nonidempotent,
         "Add a published community indicator to the account's synchronized favorites.",
         {slug_argument()},
         {"slug"}},
        {"registry.unfavorite",
         P::destructive_nonidempotent,
         "Remove a community indicator from the account's synchronized favorites.",
         {slug_argument()},
         {"slug"}},
        {"registry.publish",
         P::write_nonidempotent,
         "Validate a Lua v2 indicator or Lua v3 strategy locally, then ask the Registry to "
         "validate, sign, and publish the immutable version immediately.",
         {
             {"changelog", string().max_length(4000)},
             {"minimum_client_version", string().max_length(64)},
             local_script_argument(),
             {"semver", string().pattern(semver_pattern)},
             inline_source_argument(),
             {"tags", array_of(string().length(1, 32)).max_items(8)},
             {"visibility", one_of({"public_source", "public_protected", "private"})},
         },
         {"semver", "visibility"}},
    };
}

}  // namespace quillmar::mcp
