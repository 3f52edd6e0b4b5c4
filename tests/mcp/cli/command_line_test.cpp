/*
 * Checks the command line at two levels. Some tests call run_command_line in process with string
 * streams; others start the built executable through the shell, with files as its streams, which
 * brings in environment variables, closed outputs and a connection to a fake desktop. Both levels
 * give an Outcome, so exit code, output and error text are compared the same way. A Program owns
 * the folder of those files and has to live as long as anything reads them.
 */
#include "mcp/cli/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/mcp/fake_desktop.h"
#include "tests/test_paths.h"

namespace quillmar::mcp {
namespace {

struct Outcome {
    int exit_code;
    std::string out;
    std::string err;
};

// Leaving out tool_names passes an empty optional, meaning that the setting is absent. An empty
// string is a different case and is refused.
Outcome run_in_process(std::vector<std::string_view> arguments, const std::string& input = "",
                       std::optional<std::string_view> tool_names = std::nullopt) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int code = run_command_line(arguments, tool_names, in, out, err);
    return {code, out.str(), err.str()};
}

TEST(CommandLine, ActsOnTheFirstArgumentOnly) {
    const std::string help = help_text();
    // The cases below take their expected text from help_text() itself and would agree with any
    // wording, so this size is what notices a changed help text.
    EXPECT_EQ(help.size(), 186u);
    struct Case {
        std::vector<std::string_view> arguments;
        int exit_code;
        std::string out;
        std::string err;
    };
    // Later arguments are ignored: -h before --version prints help, and --HELP is not rescued by
    // the --help after it. An empty string counts as an argument and is refused, unlike an empty
    // list, which starts serving.
    const Case cases[] = {
        {{"--help"}, 0, help, ""},
        {{"-h", "--version"}, 0, help, ""},
        {{"help", "more", "words"}, 0, help, ""},
        {{"-V"}, 0, "quillmar-mcp 0.1.5\n", ""},
        {{"--version", "x"}, 0, "quillmar-mcp 0.1.5\n", ""},
        {{"version"}, 0, "quillmar-mcp 0.1.5\n", ""},
        {{"-x"}, 2, "", "unknown argument '-x'; use --help\n"},
        {{"--HELP", "--help"}, 2, "", "unknown argument '--HELP'; use --help\n"},
        {{""}, 2, "", "unknown argument ''; use --help\n"},
    };
    for (const Case& c : cases) {
        const Outcome result = run_in_process(c.arguments, "{\"id\":1,\"method\":\"ping\"}\n");
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, c.out);  // standard input is not read
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(CommandLine, ServesWithoutArguments) {
    const Outcome result = run_in_process({}, "{\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(CommandLine, TheToolNamesSettingChoosesTheNamingOrStopsTheProgram) {
    const std::string list = "{\"id\":1,\"method\":\"tools/list\"}\n";
    const std::string dotted = "\"name\":\"paper.orders.submit\"";
    const std::string underscore = "\"name\":\"paper_orders_submit\"";
    struct Case {
        std::optional<std::string_view> value;
        const std::string* advertised;  // null: refused
    };
    // An absent setting means dotted names. A present one has to match exactly, so an empty
    // string, a capital letter or a trailing space is refused.
    const Case cases[] = {
        {std::nullopt, &dotted}, {"dotted", &dotted},     {"underscore", &underscore},
        {"", nullptr},           {"Underscore", nullptr}, {"underscore ", nullptr},
        {"dots", nullptr},
    };
    for (const Case& c : cases) {
        const Outcome result = run_in_process({}, list, c.value);
        if (c.advertised) {
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_NE(result.out.find(*c.advertised), std::string::npos) << *c.value;
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_EQ(result.out, "");  // nothing served
            EXPECT_EQ(result.err, "invalid QUILLMAR_MCP_TOOL_NAMES '" + std::string(*c.value) +
                                      "'; use dotted or underscore\n");
        }
    }
    // Help and version do not serve, so they do not depend on the setting.
    EXPECT_EQ(run_in_process({"--version"}, "", "dots").exit_code, 0);
}

// Runs the built program through the shell; gives its exit code and standard output.
struct Program {
    // The process id keeps test processes that run at the same time apart. Two Program objects
    // alive in one process would share this folder, and the first one destroyed would delete it
    // for both.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quillmar-mcp-cli-" + std::to_string(::getpid()));
    Program() { std::filesystem::create_directories(folder); }
    ~Program() { std::filesystem::remove_all(folder); }

    Outcome run(const std::string& arguments, const std::string& input,
                const std::string& redirect = "", const std::string& environment = "") const {
        // The temporary stream is destroyed at the semicolon, which flushes and closes the file
        // before the shell opens it.
        std::ofstream(folder / "in", std::ios::binary) << input;
        // The environment text sits directly before the program path, so it has to end in a space.
        // The extra redirect comes last because the shell applies redirections from left to right:
        // " >&-" closes the output just pointed at the file.
        const std::string command = environment + "'" + test_paths::kMcpBin + "' " + arguments +
                                    " <'" + (folder / "in").string() + "' >'" +
                                    (folder / "out").string() + "' 2>'" +
                                    (folder / "err").string() + "'" + redirect;
        const int status = std::system(command.c_str());
        // -1 marks a shell that did not exit normally; no real exit code, 0 to 255, can equal it.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(folder / "out"),
                slurp(folder / "err")};
    }
    static std::string slurp(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
};

TEST(CommandLine, TheProgramServesStandardInput) {
    const Program program;
    // One input covers a CRLF line end, an empty line that gets no answer, and a last line without
    // a line feed.
    const Outcome served =
        program.run("", "{\"id\":1,\"method\":\"ping\"}\r\n\n{\"id\":2,\"method\":\"ping\"}");
    EXPECT_EQ(served.exit_code, 0);
    EXPECT_EQ(served.out,
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2.0\","
              "\"result\":{}}\n");
    EXPECT_EQ(served.err, "");

    const Outcome not_utf8 = program.run(
        "", "{\"id\":1,\"method\":\"ping\"}\n\xC3\x28\n{\"id\":2,\"method\":\"ping\"}\n");
    EXPECT_EQ(not_utf8.exit_code, 0);
    EXPECT_EQ(not_utf8.out,
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
              R"({"error":{"code":-32700,"message":"parse error: ill-formed UTF-8 byte at line 1, )"
              R"(column 1"},"id":null,"jsonrpc":"2.0"})"
              "\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");

    const Outcome unknown = program.run("-x", "");
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err, "unknown argument '-x'; use --help\n");
}

TEST(CommandLine, AClosedOutputDoesNotStopTheProgram) {
    const Program program;
    // Each answer carries the 657-byte instructions, so 2000 of them pass 1.3 million bytes. That
    // is far more than a pipe usually buffers, so the program meets the closed end while it is
    // still writing.
    std::string input;
    for (int i = 0; i < 2000; ++i)
        input += "{\"id\":" + std::to_string(i) + ",\"method\":\"initialize\"}\n";
    EXPECT_EQ(program.run("", input, " >&-").exit_code, 0);  // standard output closed
    // Bash is named because plain sh need not have PIPESTATUS, whose element 0 is the program's
    // own exit code, not that of true. The backslash stops the outer shell from expanding it. The
    // input file is left over from the run above, so that run has to come first. Death by SIGPIPE
    // would show as 128 + 13 = 141.
    const std::string pipe_closed = "bash -c \"'" + std::string(test_paths::kMcpBin) + "' <'" +
                                    (program.folder / "in").string() +
                                    "' | true; exit \\${PIPESTATUS[0]}\"";
    const int status = std::system(pipe_closed.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CommandLine, TheProgramForwardsACatalogueToolToTheDesktop) {
    const Program program;
    const testing::DataFolder folder;  // the program inherits LOOMSIGHT_DATA_PATH
    // The reply has z before a and an escaped é, while the expected answer has sorted keys and
    // plain UTF-8: the result is parsed and written anew, not copied through.
    testing::FakeDesktop desktop(R"({"ok":true,"result":{"z":"\u00e9","a":null}})");
    const std::string token = "7b1d0c5e-token";
    folder.write_endpoint(desktop.address(), token);
    // The refusal comes first: it is answered at once, a forwarded call once the desktop
    // application has answered.
    const Outcome served = program.run(
        "", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"Workspace.get"}})"
            "\n"
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"workspace.get"}})"
            "\n"
            R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"workspace.get"}})"
            "\n");
    EXPECT_EQ(served.exit_code, 0);
    EXPECT_EQ(
        served.out,
        R"({"error":{"code":-32602,"message":"unknown Quillmar tool 'Workspace.get'"},"id":2,"jsonrpc":"2.0"})"
        "\n"
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":null,\"z\":\"é\"}","type":"text"}],"isError":false,"structuredContent":{"a":null,"z":"é"}}})"
        "\n");
    EXPECT_EQ(served.err, "");
    // Three input lines make one request: the capitalised name is refused locally, and the call
    // without an id is neither forwarded nor answered. Missing arguments are sent as an empty
    // object.
    EXPECT_EQ(desktop.requests(),
              std::vector<std::string>{R"({"token":")" + token +
                                       R"(","method":"workspace.get","params":{}})"
                                       "\n"});
}

TEST(CommandLine, TheProgramReadsTheToolNamesSettingFromItsEnvironment) {
    const Program program;
    const testing::DataFolder folder;
    testing::FakeDesktop desktop(R"({"ok":true,"result":[1]})");
    folder.write_endpoint(desktop.address());
    // Not every underscore stands for a dot: paper_kill_switch_get has to reach the desktop as
    // paper.kill_switch.get. An array result is given as text only, without structuredContent.
    const Outcome served =
        program.run("",
                    R"({"id":1,"method":"tools/call","params":{"name":"paper_kill_switch_get"}})"
                    "\n",
                    "", "QUILLMAR_MCP_TOOL_NAMES=underscore ");
    EXPECT_EQ(served.exit_code, 0);
    EXPECT_EQ(
        served.out,
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"[1]","type":"text"}],"isError":false}})"
        "\n");
    ASSERT_EQ(desktop.requests().size(), 1u);
    EXPECT_NE(desktop.requests()[0].find(R"("method":"paper.kill_switch.get")"), std::string::npos);

    const Outcome refused = program.run("", "", "", "QUILLMAR_MCP_TOOL_NAMES=dash ");
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err, "invalid QUILLMAR_MCP_TOOL_NAMES 'dash'; use dotted or underscore\n");
}

}  // namespace
}  // namespace quillmar::mcp
