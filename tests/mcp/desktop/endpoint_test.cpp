/*
 * Checks how the bridge finds the desktop: first which path the environment leads to, then what
 * the file at that path must contain. `endpoint_path_for` is tested as a pure function of its
 * inputs, while the other tests let a `DataFolder` direct `endpoint_path` to a temporary place and
 * hand the result to `locate_desktop`. The file's content is checked in a fixed order and the
 * first failure decides the message. The remaining tests cover files that are missing, damaged,
 * oversized or not regular files.
 */
#include "mcp/desktop/endpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/mcp/fake_desktop.h"

namespace quillmar::mcp {
namespace {

TEST(EndpointPath, FollowsTheDataFolderRules) {
    struct Case {
        EndpointEnvironment environment;
        std::string path;
    };
    // The three inputs are tried from left to right. The first is used as the folder itself, the
    // second gets `loomsight` appended, and the third `.config/loomsight`. Empty does not mean the
    // same for each: an empty first value counts as set and gives a path relative to the working
    // folder, an empty or relative second value is skipped, and an empty third value falls back to
    // ./loomsight just like a missing one.
    const Case cases[] = {
        {{"/data", "/xdg", "/home/u"}, "/data/local-mcp-endpoint.json"},
        {{"/data/", {}, {}}, "/data/local-mcp-endpoint.json"},
        {{"", "/xdg", {}}, "local-mcp-endpoint.json"},
        {{"rel/dir", {}, {}}, "rel/dir/local-mcp-endpoint.json"},
        {{"/bad\xFF", "/xdg", {}}, "/xdg/loomsight/local-mcp-endpoint.json"},  // not UTF-8: unset
        {{{}, "/xdg/", "/home/u"}, "/xdg/loomsight/local-mcp-endpoint.json"},
        {{{}, "relative", "/home/u"}, "/home/u/.config/loomsight/local-mcp-endpoint.json"},
        {{{}, "", "/home/u/"}, "/home/u/.config/loomsight/local-mcp-endpoint.json"},
        {{{}, {}, "/home/u"}, "/home/u/.config/loomsight/local-mcp-endpoint.json"},
        {{{}, {}, ""}, "./loomsight/local-mcp-endpoint.json"},
        {{{}, {}, {}}, "./loomsight/local-mcp-endpoint.json"},
    };
    for (const Case& c : cases) EXPECT_EQ(endpoint_path_for(c.environment), c.path);
}

// Shows what the other tests rely on: while a `DataFolder` exists, the real environment lookup
// leads to its endpoint file.
TEST(EndpointPath, ReadsTheEnvironment) {
    const testing::DataFolder folder;
    EXPECT_EQ(endpoint_path(), folder.endpoint_file().string());
}

// What `locate_desktop` makes of endpoint files: the address on success, else the message.
std::string locate(const std::string& text) {
    const testing::DataFolder folder;
    folder.write_endpoint_text(text);
    const auto target = locate_desktop(endpoint_path());
    // Success is reduced to "ok", so the table below tests whether a file is accepted, not which
    // address was read from it.
    return target ? "ok" : target.error();
}

TEST(Endpoint, ChecksRunInOrderAndTheFirstFailureIsReported) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Parsing comes first, then schema, process id, address syntax and loopback. The row with
    // schema 2, address x and pid 0 breaks three rules and reports the schema; with schema 1 the
    // same row reports the pid. A pid of 4294967295 still fits 32 bits and 4294967296 fails while
    // parsing, whereas 0 parses and is refused by the later check. An empty token and unknown
    // members are accepted. Type and range errors give the column where the value ends: -1 fills
    // columns 63 and 64, hence 64.
    const Case cases[] = {
        {R"({"schema_version":1,"address":"127.0.0.1:9","token":"","pid":1,"extra":[]})", "ok"},
        {R"({"schema_version":1,"address":"[::1]:9","token":"t","pid":4294967295})", "ok"},
        // Longer than one read: the file is read to its end.
        {std::string(20000, ' ') + R"({"schema_version":1,"address":"127.0.0.1:9",)" +
             R"("token":"t","pid":1})" + std::string(9000, '\n'),
         "ok"},
        {R"({"schema_version":2,"address":"127.0.0.1:9","token":"t","pid":1})",
         "unsupported Quillmar endpoint schema 2; expected 1"},
        {R"({"schema_version":2,"address":"x","token":"t","pid":0})",
         "unsupported Quillmar endpoint schema 2; expected 1"},
        {R"({"schema_version":1,"address":"x","token":"t","pid":0})",
         "invalid Quillmar endpoint process id"},
        {R"({"schema_version":1,"address":"localhost:1234","token":"t","pid":1})",
         "invalid Quillmar endpoint address: invalid socket address syntax"},
        {R"({"schema_version":1,"address":"10.0.0.1:80","token":"t","pid":1})",
         "Quillmar endpoint must use a loopback address"},
        {R"({"schema_version":1,"address":"[::ffff:127.0.0.1]:80","token":"t","pid":1})",
         "Quillmar endpoint must use a loopback address"},
        {"\xEF\xBB\xBF{\"schema_version\":1,\"address\":\"127.0.0.1:9\",\"token\":\"t\",\"pid\":1}",
         "invalid Quillmar endpoint: syntax error while parsing value - unexpected byte-order mark "
         "at line 1, column 1"},
        {"{\"schema_version\":1,\n\"address\":\"127.0.0.1:9\",\n\"pid\":1}",
         "invalid Quillmar endpoint: missing field `token` at line 3, column 8"},
        {R"({"schema_version":1,"address":"127.0.0.1:9","token":"t","pid":-1})",
         "invalid Quillmar endpoint: invalid value: integer `-1`, expected an unsigned 32-bit "
         "integer at line 1, column 64"},
        {R"({"schema_version":1,"address":"127.0.0.1:9","token":"t","pid":4294967296})",
         "invalid Quillmar endpoint: invalid value: integer `4294967296`, expected an unsigned "
         "32-bit integer at line 1, "
         "column 72"},
        {R"({"schema_version":1,"address":9,"token":"t","pid":1})",
         "invalid Quillmar endpoint: invalid type: integer `9`, expected a string at line 1, "
         "column 31"},
        {R"({"schema_version":1,"schema_version":1,"address":"127.0.0.1:9","token":"t","pid":1})",
         "invalid Quillmar endpoint: duplicate field `schema_version` at line 1, column 36"},
        {"",
         "invalid Quillmar endpoint: syntax error while parsing value - unexpected end of input; "
         "expected '[', '{', "
         "or a literal at line 1, column 1"},
        // A NUL byte does not end the file: what follows it is trailing data.
        {std::string(R"({"schema_version":1,"address":"127.0.0.1:9","token":"t","pid":1})") + '\0' +
             R"({"schema_version":2} junk)",
         "invalid Quillmar endpoint: syntax error while parsing value - unexpected NUL byte; "
         "expected end of input at line 1, column 65"},
    };
    for (const Case& c : cases) EXPECT_EQ(locate(c.text), c.message) << c.text;
}

// The string is cut off inside the token, so the parser fails while reading the secret. The JSON
// library's own error text quotes what it read last, which must not reach the message.
TEST(Endpoint, ATokenInADamagedFileStaysOutOfTheMessage) {
    const std::string message =
        locate(R"({"schema_version":1,"address":"127.0.0.1:9","token":"s3cr3t)");
    EXPECT_TRUE(message.starts_with("invalid Quillmar endpoint: ")) << message;
    EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
}

TEST(Endpoint, AFileThatCannotBeReadNamesTheFullPath) {
    const testing::DataFolder folder;
    // The same message covers three causes: no file, bytes that are not UTF-8, and a folder in the
    // file's place. The full path tells the user where the bridge looked.
    const std::string expected =
        "Quillmar desktop is not available; start the app first (endpoint " +
        folder.endpoint_file().string() + ")";
    EXPECT_EQ(locate_desktop(endpoint_path()).error(), expected);  // no file

    // Apart from the single byte FF in the token this is a complete and acceptable file, so the
    // encoding alone causes the refusal.
    folder.write_endpoint_text(
        "{\"schema_version\":1,\"address\":\"127.0.0.1:9\",\"token\":\"\xFF\",\"pid\":1}");
    EXPECT_EQ(locate_desktop(endpoint_path()).error(), expected);  // not UTF-8

    // The regular file has to go first, because a folder cannot be created under a name that is
    // taken.
    std::filesystem::remove(folder.endpoint_file());
    std::filesystem::create_directory(folder.endpoint_file());
    EXPECT_EQ(locate_desktop(endpoint_path()).error(), expected);  // a folder
}

TEST(Endpoint, AFifoOrAHugeFileDoesNotBlockOrExhaust) {
    const testing::DataFolder folder;
    // Nothing ever opens the FIFO for writing, so an ordinary blocking open for reading would hang
    // here. The test has to return with the usual message instead.
    ASSERT_EQ(::mkfifo(folder.endpoint_file().c_str(), 0600), 0);
    EXPECT_TRUE(
        locate_desktop(endpoint_path()).error().starts_with("Quillmar desktop is not available"));

    // The FIFO must be removed before the next write, which would otherwise open it and wait for a
    // reader.
    std::filesystem::remove(folder.endpoint_file());
    // One byte over the limit and nothing but blanks: without the size check this would be
    // reported as a syntax error at the end of the input.
    folder.write_endpoint_text(std::string(kEndpointFileLimitBytes + 1, ' '));
    EXPECT_EQ(locate_desktop(endpoint_path()).error(),
              "invalid Quillmar endpoint: the file exceeds 1048576 bytes");
}

}  // namespace
}  // namespace quillmar::mcp
