#include "scripts/strategy/inspection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json/json_writer.h"
#include "scripts/lua_host/source_hash.h"

namespace quillmar {
namespace {

struct DocumentCase {
    const char* name;
    const char* source;
    const char* document;
};

// Whole documents, byte for byte, as `check` prints them (without the final line feed).
const DocumentCase kDocuments[] = {
    {"parse",
     R"lua(function manifest(
)lua",
     R"json({
  "source_hash": "920244817b0185d7be5390b6dc9b5469eecbc9f478a95abc86c0e978017858cd",
  "manifest": {
    "api_version": 3,
    "id": "",
    "title": "",
    "description": "",
    "history": 300,
    "capabilities": [
      "bars"
    ],
    "pyramiding": 0,
    "inputs": []
  },
  "diagnostics": [
    {
      "phase": "parse",
      "severity": "error",
      "code": "strategy.parse",
      "message": "strategy:2: <name> or '...' expected near <eof>"
    }
  ]
})json"},
    {"empty", R"lua()lua",
     R"json({
  "source_hash": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
  "manifest": {
    "api_version": 3,
    "id": "",
    "title": "",
    "description": "",
    "history": 300,
    "capabilities": [
      "bars"
    ],
    "pyramiding": 0,
    "inputs": []
  },
  "diagnostics": [
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.manifest.missing",
      "message": "strategy must define fn manifest()"
    },
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.on_bar.missing",
      "message": "strategy must define fn on_bar(ctx)"
    },
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.manifest.count",
      "message": "manifest() must call strategy(#{...}) exactly once"
    },
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.id",
      "message": "strategy id must use ASCII letters, digits, '.', '_' or '-'"
    },
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.title",
      "message": "strategy title cannot be empty"
    }
  ]
})json"},
    {"caps",
     R"lua(function manifest()
  strategy{id = "caps", title = "Caps", capabilities = {"Bars", " flow ", "oi", "http", "tick", 1, "liqs"}}
end
function on_bar(ctx) end
)lua",
     R"json({
  "source_hash": "87b1d7769221e844d704c1d1e50cc73daa3368eecebaab91ed7b88af7486c1ee",
  "manifest": {
    "api_version": 3,
    "id": "caps",
    "title": "Caps",
    "description": "",
    "history": 300,
    "capabilities": [
      "bars",
      "flow",
      "open_interest",
      "liquidations"
    ],
    "pyramiding": 0,
    "inputs": []
  },
  "diagnostics": [
    {
      "phase": "capability",
      "severity": "error",
      "code": "strategy.http.forbidden",
      "message": "HTTP capability is forbidden in deterministic backtests"
    },
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.capability",
      "message": "unknown capability 'tick'"
    },
    {
      "phase": "capability",
      "severity": "error",
      "code": "strategy.capability.unsupported",
      "message": "phase 1 backtests support only bars and flow capabilities"
    }
  ]
})json"},
    {"invalid",
     R"lua(function manifest()
  strategy{api_version = -1, id = "has space", title = " \u{3000} ", history = -5, pyramiding = 1000,
           description = "Invalid fields", capabilities = {"footprint", "depth"}}
end
function on_bar(ctx) end
)lua",
     R"json({
  "source_hash": "8348d1df083927ee876c947c7a9fd7736af1e1771a9ecd796f7504df5d099263",
  "manifest": {
    "api_version": 4294967295,
    "id": "has space",
    "title": " 　 ",
    "description": "Invalid fields",
    "history": 0,
    "capabilities": [
      "footprint",
      "depth"
    ],
    "pyramiding": 100,
    "inputs": []
  },
  "diagnostics": [
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.api_version",
      "message": "unsupported strategy api_version 4294967295; expected 3"
    },
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.id",
      "message": "strategy id must use ASCII letters, digits, '.', '_' or '-'"
    },
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.title",
      "message": "strategy title cannot be empty"
    },
    {
      "phase": "capability",
      "severity": "error",
      "code": "strategy.capability.unsupported",
      "message": "phase 1 backtests support only bars and flow capabilities"
    }
  ]
})json"},
    {"inputs",
     R"lua(function manifest()
  strategy{id = "inputs", title = "Inputs"}
  input_float("width", 1.5, 0.5, 3.0, {label = "Width", group = "Bands", tooltip = "Band width", extra = 1})
  input_int("length", 14, 1, 200, {})
  input_bool("short", true, {label = 5})
  input_int("length", 20, 1, 200, {})
  input_float("bad id", 1.0, 0.0, 2.0, {})
  input_float("upside", 1.0, 2.0, 0.0, {})
  input_float("outside", 5.0, 0.0, 2.0, {})
  input_float("infinite", 1.0, 0.0, math.huge, {})
  input_int("period", 14.0, 1, 200, {})
  input_bool("never", false, {})
end
function on_bar(ctx) end
)lua",
     R"json({
  "source_hash": "be75fad57fcf33740293d61da160c34affda54a27bfb750158156ddcabdb2139",
  "manifest": {
    "api_version": 3,
    "id": "inputs",
    "title": "Inputs",
    "description": "",
    "history": 300,
    "capabilities": [
      "bars"
    ],
    "pyramiding": 0,
    "inputs": [
      {
        "id": "width",
        "label": "Width",
        "group": "Bands",
        "kind": "float",
        "default": {
          "type": "float",
          "value": 1.5
        },
        "min": 0.5,
        "max": 3.0,
        "options": [],
        "tooltip": "Band width",
        "inline": "",
        "advanced": false
      },
      {
        "id": "length",
        "label": "length",
        "group": "",
        "kind": "int",
        "default": {
          "type": "int",
          "value": 14
        },
        "min": 1.0,
        "max": 200.0,
        "options": [],
        "tooltip": "",
        "inline": "",
        "advanced": false
      },
      {
        "id": "short",
        "label": "short",
        "group": "",
        "kind": "bool",
        "default": {
          "type": "bool",
          "value": true
        },
        "min": 0.0,
        "max": 1.0,
        "options": [],
        "tooltip": "",
        "inline": "",
        "advanced": false
      }
    ]
  },
  "diagnostics": [
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.input.id",
      "message": "invalid or duplicate strategy input id 'length'"
    },
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.input.id",
      "message": "invalid or duplicate strategy input id 'bad id'"
    },
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.input.range",
      "message": "strategy input 'upside' has an invalid range/default"
    },
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.input.range",
      "message": "strategy input 'outside' has an invalid range/default"
    },
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.input.range",
      "message": "strategy input 'infinite' has an invalid range/default"
    },
    {
      "phase": "manifest",
      "severity": "error",
      "code": "strategy.manifest.runtime",
      "message": "strategy:11: function not found: input_int(string, float, integer, integer, table)"
    }
  ]
})json"},
};

TEST(Inspection, PrintsWholeDocuments) {
    for (const auto& c : kDocuments)
        EXPECT_EQ(inspection_document(inspect_strategy(c.source, ScriptLimits{})), c.document)
            << c.name;
}

std::vector<std::string> codes_and_messages(const StrategyInspection& inspection) {
    std::vector<std::string> out;
    for (const auto& d : inspection.diagnostics) out.push_back(d.code + ": " + d.message);
    return out;
}

struct DiagnosticCase {
    const char* name;
    const char* source;
    std::vector<std::string> diagnostics;
};

TEST(Inspection, RaisesTheCatalogueInOrder) {
    const DiagnosticCase cases[] = {
        {"clean",
         "function manifest() strategy{id = 'x', title = 'X'} end function on_bar(ctx) end",
         {}},
        {"manifest with a parameter counts as missing",
         "function manifest(a) strategy{id = 'x', title = 'X'} end function on_bar(ctx) end",
         {"strategy.manifest.missing: strategy must define fn manifest()",
          "strategy.manifest.count: manifest() must call strategy(#{...}) exactly once",
          "strategy.id: strategy id must use ASCII letters, digits, '.', '_' or '-'",
          "strategy.title: strategy title cannot be empty"}},
        {"vararg manifest has no fixed parameter",
         "function manifest(...) strategy{id = 'x', title = 'X'} end function on_bar(ctx) end",
         {}},
        {"on_bar without its parameter",
         "function manifest() strategy{id = 'x', title = 'X'} end function on_bar() end",
         {"strategy.on_bar.missing: strategy must define fn on_bar(ctx)"}},
        {"strategy called twice keeps the second",
         "function manifest() strategy{id = 'a b', title = ''} strategy{id = 'x', title = 'X'} "
         "end\n"
         "function on_bar(ctx) end",
         {"strategy.manifest.count: manifest() must call strategy(#{...}) exactly once"}},
        {"api_version given as text counts as 3",
         "function manifest() strategy{id = 'x', title = 'X', api_version = '2'} end function "
         "on_bar(ctx) end",
         {}},
        {"top-level error",
         "function manifest() strategy{id = 'x', title = 'X'} end\nerror('broken')\nfunction "
         "on_bar(ctx) end",
         {"strategy.manifest.runtime: strategy:2: broken",
          "strategy.on_bar.missing: strategy must define fn on_bar(ctx)",
          "strategy.manifest.count: manifest() must call strategy(#{...}) exactly once",
          "strategy.id: strategy id must use ASCII letters, digits, '.', '_' or '-'",
          "strategy.title: strategy title cannot be empty"}},
        {"endless loop after strategy",
         "function manifest()\n  strategy{id = 'x', title = 'X'}\n  while true do "
         "end\nend\nfunction on_bar(ctx) end",
         {"strategy.manifest.runtime: strategy:3: operation limit exceeded"}},
        {"endless loop at top level",
         "while true do end\nfunction manifest() end",
         {"strategy.manifest.runtime: strategy:1: operation limit exceeded",
          "strategy.on_bar.missing: strategy must define fn on_bar(ctx)",
          "strategy.manifest.count: manifest() must call strategy(#{...}) exactly once",
          "strategy.id: strategy id must use ASCII letters, digits, '.', '_' or '-'",
          "strategy.title: strategy title cannot be empty"}},
        {"deep recursion",
         "local function f() return 1 + f() end\nfunction manifest() strategy{id = 'x', title = "
         "'X'} f() end\n"
         "function on_bar(ctx) end",
         {"strategy.manifest.runtime: strategy:1: call depth limit exceeded"}},
        {"huge string",
         "function manifest() strategy{id = 'x', title = ('t'):rep(1 << 20)} end function "
         "on_bar(ctx) end",
         {"strategy.manifest.runtime: strategy:1: string length limit exceeded",
          "strategy.manifest.count: manifest() must call strategy(#{...}) exactly once",
          "strategy.id: strategy id must use ASCII letters, digits, '.', '_' or '-'",
          "strategy.title: strategy title cannot be empty"}},
        {"strategy with a non-map table",
         "function manifest() strategy{1, id = 'x'} end function on_bar(ctx) end",
         {"strategy.manifest.runtime: strategy:1: function not found: strategy(table)",
          "strategy.manifest.count: manifest() must call strategy(#{...}) exactly once",
          "strategy.id: strategy id must use ASCII letters, digits, '.', '_' or '-'",
          "strategy.title: strategy title cannot be empty"}},
        {"error value that is a table",
         "function manifest() strategy{id = 'x', title = 'X'} error({}) end function on_bar(ctx) "
         "end",
         {"strategy.manifest.runtime: (error object is a table value)"}},
        {"reaching io, os, debug and load",
         "function manifest() strategy{id = 'x', title = 'X'} local f = io or os or debug or load "
         "f() end\n"
         "function on_bar(ctx) end",
         {"strategy.manifest.runtime: strategy:1: attempt to call a nil value (local 'f')"}},
        {"a C module",
         "function manifest() strategy{id = 'x', title = 'X'} require('socket.core') end\n"
         "function on_bar(ctx) end",
         {"strategy.manifest.runtime: strategy:1: module 'socket.core' not found: no file "
          "'socket/core.lua'"}},
        {"syntax error",
         "function manifest() strategy{id = 'x' title = 'X'} end",
         {"strategy.parse: strategy:1: '}' expected near 'title'"}},
        {"expression nested too deep",
         "local x = "
         "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1))))))))))))))))))))))"
         ")))))))))))))))))))))))))))))))))))))))))))",
         {"strategy.parse: strategy: expression nesting limit exceeded (64 levels)"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codes_and_messages(inspect_strategy(c.source, ScriptLimits{})), c.diagnostics)
            << c.name;
}

TEST(Inspection, KeepsWhatManifestCollectedBeforeAnError) {
    auto inspection = inspect_strategy(
        "function manifest()\n"
        "  strategy{id = 'x', title = 'X', api_version = (1 << 32) + 3, history = 1.5, pyramiding "
        "= -3}\n"
        "  input_int('length', 14, 1, 200, {})\n"
        "  input_int('period', 14.0, 1, 200, {})\n"
        "end\n"
        "function on_bar(ctx) end",
        ScriptLimits{});
    EXPECT_EQ(codes_and_messages(inspection),
              std::vector<std::string>{"strategy.manifest.runtime: strategy:4: function not found: "
                                       "input_int(string, float, integer, integer, table)"});
    EXPECT_EQ(inspection.manifest.api_version, 3u);
    EXPECT_EQ(inspection.manifest.history, 300u);
    EXPECT_EQ(inspection.manifest.pyramiding, 0u);
    ASSERT_EQ(inspection.manifest.inputs.size(), 1u);
    EXPECT_EQ(inspection.manifest.inputs[0].id, "length");
}

TEST(Inspection, EndlessManifestIsStoppedByTheOperationLimit) {
    auto started = std::chrono::steady_clock::now();
    auto inspection = inspect_strategy("function manifest() while true do end end", ScriptLimits{});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(inspection.diagnostics.empty());
    EXPECT_EQ(inspection.diagnostics[0].code, "strategy.manifest.runtime");
    EXPECT_EQ(inspection.diagnostics[0].message, "strategy:1: operation limit exceeded");
    // Only a backstop against a hang; how fast the limit acts is the benchmark's business.
    EXPECT_LT(took, std::chrono::seconds(60));
}

TEST(Inspection, PrintInsideManifestWritesALine) {
    ::testing::internal::CaptureStdout();
    inspect_strategy("print('top level')\nfunction manifest() print('hello', 1, 2.5, nil, {}) end",
                     ScriptLimits{});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "top level\nhello\t1\t2.5\tnil\ttable\n");
}

TEST(SourceHash, IsLowerCaseHexSha256) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DiagnosticJson, WritesOptionalFieldsOnlyWhenPresent) {
    Diagnostic d =
        error_diagnostic(DiagnosticPhase::Data, "strategy.data.flow.unavailable", "no flow");
    d.line = 3;
    json::Writer out;
    write_diagnostic(out, d);
    EXPECT_EQ(out.text(),
              "{\n  \"phase\": \"data\",\n  \"severity\": \"error\",\n  \"code\": "
              "\"strategy.data.flow.unavailable\",\n"
              "  \"message\": \"no flow\",\n  \"line\": 3\n}");
    EXPECT_EQ(join_messages({d, d}), "no flow; no flow");
}

}  // namespace
}  // namespace quillmar
